#!/usr/bin/env bash
# Every GIF that samples/make_animations writes shows the same pictures, for the same time,
# after `morvellan-cli optimize` (each level) as before: `render --all --passes 2` of both,
# compared picture by picture. Our PNG writer is deterministic, so equal pixels give equal
# files. A frame that optimization drops showed the picture before it, so runs of equal
# pictures count as one, their delays added (one picture alone is a still: no delay).
#
#   optimize_keeps_frames.sh MORVELLAN_CLI MAKE_ANIMATIONS
set -euo pipefail
cli=$1
make=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$make" "$work" --seal-size 96
# The show of a rendered GIF: "md5 delay" per run of equal pictures.
show() {
  local gif=$1 dir=$2
  mkdir -p "$dir"
  "$cli" render --all --passes 2 "$gif" -o "$dir/f.png" |
    sed -n 's/^.* -> \(.*\) (.*delay \([0-9]*\))$/\1 \2/p' |
    while read -r png delay; do echo "$(md5sum <"$png" | cut -c1-32) $delay"; done |
    awk '$1 == last { d += $2; next } { if (NR > 1) print last, d; last = $1; d = $2 }
         END { print last, d }' |
    awk '{ line[NR] = $0 } END { if (NR == 1) { split(line[1], f, " "); print f[1] } else for (i = 1; i <= NR; i++) print line[i] }'
}

failed=0
count=0
for gif in "$work"/*.gif; do
  name=$(basename "$gif" .gif)
  show "$gif" "$work/$name.before" >"$work/$name.before.txt"
  for level in 1 2; do
    out="$work/$name.level$level.gif.out"
    "$cli" optimize --level "$level" -q "$gif" -o "$out"
    show "$out" "$work/$name.after$level" >"$work/$name.after$level.txt"
    if ! cmp -s "$work/$name.before.txt" "$work/$name.after$level.txt"; then
      echo "FAIL: $name.gif, level $level: the shown pictures differ" >&2
      diff "$work/$name.before.txt" "$work/$name.after$level.txt" >&2 || true
      failed=1
    fi
  done
  count=$((count + 1))
done
[ "$count" -ge 10 ] || { echo "FAIL: only $count GIFs were made" >&2; exit 1; }
[ "$failed" -eq 0 ] && echo "$count GIFs: every shown picture the same after optimize"
exit "$failed"
