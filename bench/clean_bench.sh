#!/usr/bin/env bash
# The seal clean-up scored on our synthetic seal set, beside the color-distance rule people use
# today (ImageMagick's `convert in -fuzz F% -transparent white out.gif`, at 20 % and at the best
# F of 5..50 % per picture), then timed on the 4000 x 3000 scan with its peak memory, in the
# library and as whole morvellan-cli processes beside the plain conversion.
#
#   bench/clean_bench.sh              build (Release), make the set, score, time
#   BUILD=build/other bench/clean_bench.sh
#   SKIP_PEERS=1 bench/clean_bench.sh  ImageMagick not run again (its last scores are kept)
#   RUNS=9 bench/clean_bench.sh        more runs of the whole-process timing (default 5)
#
# The set is made here, not kept in the repository (bench/clean/make_seal_set.cpp, seeded).
# Ours runs with the default options at full size, so its output lines up with the truth.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD:-build/release}
work=$build/clean_bench
magick=/usr/bin/convert # ImageMagick's own program, whatever else is first on the PATH
jobs=${MORVELLAN_JOBS:-2}

source scripts/deps.sh
morvellan_install_missing imagemagick time

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs" --target make_seal_set clean_score morvellan-cli >/dev/null
bin=$build/bench/clean

mkdir -p "$work/set" "$work/ours" "$work/peers"
if [ ! -f "$work/set/list.txt" ]; then
  echo "Making the seal set in $work/set"
  "$bin/make_seal_set" "$work/set"
fi

echo "Cleaning with the defaults"
"$bin/clean_score" ours "$work/set" "$work/ours" >"$work/ours.txt"

if [ -z "${SKIP_PEERS:-}" ]; then
  echo "ImageMagick's -fuzz F% -transparent white at F = 5..50 % ($jobs at once)"
  # One line per picture and F: NAME F IOU LEAK TEXTLEAK MISS.
  peer() {
    local name=$1 fuzz=$2 set=$3 out=$4 bin=$5 magick=$6
    local gif=$out/$name-$fuzz.gif
    "$magick" "$set/$name.jpg" -fuzz "$fuzz%" -transparent white "$gif"
    echo "$name $fuzz $("$bin/clean_score" gif "$gif" "$set/$name.pgm")"
    rm -f "$gif"
  }
  export -f peer
  awk '{ print $1 }' "$work/set/list.txt" |
    while read -r name; do for f in 5 10 15 20 25 30 35 40 45 50; do echo "$name $f"; done; done |
    xargs -P "$jobs" -n 2 bash -c 'peer "$0" "$1" '"$work/set $work/peers $bin $magick" \
      >"$work/peers-all.txt"
  # Per picture: the scores at 20 %, the best F and its scores.
  sort -k1,1 -k3,3gr "$work/peers-all.txt" | awk '
    { if (!($1 in best)) best[$1] = $0 }
    $2 == 20 { at20[$1] = $3 " " $4 " " $5 " " $6 }
    END { for (n in best) { split(best[n], b, " ");
          print n, at20[n], b[2], b[3], b[4], b[5], b[6] } }' >"$work/peers.txt"
elif [ ! -f "$work/peers.txt" ]; then
  : >"$work/peers.txt"
fi

echo
"$bin/clean_score" table "$work/ours.txt" "$work/peers.txt"

# Purple and blue against red: the same pictures made again with every pad red.
colored="purpleblue-0 purpleblue-1 purpleblue-2 purpleblue-3 purpleblue-4 purpleblue-5
  purpleblue-6 purpleblue-7 text-7 text-8 text-9 phone-3"
mkdir -p "$work/set-red" "$work/ours-red"
if [ ! -f "$work/set-red/list.txt" ]; then
  # shellcheck disable=SC2086
  MV_SEAL_SET_ALL_RED=1 "$bin/make_seal_set" "$work/set-red" $colored
fi
"$bin/clean_score" ours "$work/set-red" "$work/ours-red" >"$work/ours-red.txt"
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf 'purple and blue pads: median IoU %s; the same %d pictures with red pads: %s\n' \
  "$(for n in $colored; do awk -v n="$n" '$1 == n { print $3 }' "$work/ours.txt"; done | median)" \
  "$(wc -l <"$work/ours-red.txt")" "$(awk '{ print $3 }' "$work/ours-red.txt" | median)"

echo
scan=$work/set/large-0.jpg
echo "Timing on $scan (4000 x 3000), medians of 5 runs; load $(cut -d' ' -f1-3 /proc/loadavg)"
"$bin/clean_score" time "$scan" 5
for what in decode clean plain; do
  /usr/bin/time -f "%M" -o "$work/rss-$what" "$bin/clean_score" once "$scan" "$what"
done
decoded=$((4000 * 3000 * 3 / 1024))
printf 'peak memory: decode alone %d MB, decode + clean-up %d MB, plain conversion %d MB; ' \
  $(($(cat "$work/rss-decode") / 1024)) $(($(cat "$work/rss-clean") / 1024)) \
  $(($(cat "$work/rss-plain") / 1024))
awk -v c="$(cat "$work/rss-clean")" -v d="$decoded" \
  'BEGIN { printf "decode + clean-up = %.2f x the decoded 24-bit picture (%d MB)\n", c / d, d / 1024 }'

# Whole processes, as users run them: the plain conversion at full size against --clean (the
# 640-wide default) and --clean --no-resize, interleaved run by run so that the machine's load
# falls on all three alike. Medians of wall and CPU (user + system) time, and the peak memory.
cli=$build/cli/morvellan-cli
runs=${RUNS:-5}
echo
echo "morvellan-cli convert on $scan, $runs runs each, interleaved; load $(cut -d' ' -f1-3 /proc/loadavg)"
for i in $(seq "$runs"); do
  for what in plain clean clean-full; do
    case $what in
    plain) args=(--no-resize) ;;
    clean) args=(--clean) ;;
    clean-full) args=(--clean --no-resize) ;;
    esac
    /usr/bin/time -f "%e %U %S %M" -o "$work/time-$what-$i" \
      "$cli" convert -q "${args[@]}" -o "$work/cli-$what.gif" "$scan"
  done
done
column() { for i in $(seq "$runs"); do awk -v c="$2" '{ print (c == "cpu") ? $2 + $3 : $c }' \
  "$work/time-$1-$i"; done | median; }
plain_wall=$(column plain 1) plain_cpu=$(column plain cpu)
printf '%-32s %8s %8s %9s %8s %10s\n' "" "wall s" "cpu s" "wall/pl" "cpu/pl" "peak MB"
for what in plain clean clean-full; do
  wall=$(column "$what" 1) cpu=$(column "$what" cpu) rss=$(column "$what" 4)
  case $what in
  plain) label="--no-resize (plain)" ;;
  clean) label="--clean (640 wide)" ;;
  clean-full) label="--clean --no-resize" ;;
  esac
  awk -v l="$label" -v w="$wall" -v c="$cpu" -v pw="$plain_wall" -v pc="$plain_cpu" -v r="$rss" \
    -v d="$decoded" 'BEGIN { printf "%-32s %8.2f %8.2f %8.2fx %7.2fx %7d (%.2f x the decoded picture)\n",
      l, w, c, w / pw, c / pc, r / 1024, r / d }'
done
