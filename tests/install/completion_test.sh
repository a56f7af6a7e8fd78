#!/usr/bin/env bash
# The bash completion of morvellan-cli, sourced by itself and asked as bash asks it:
#   completion_test.sh COMPLETION_FILE SCRATCH_DIR
# Each case is a command line (the cursor at its end, words split as bash splits them, '='
# apart) and the completions expected, in order.
set -uo pipefail
completion=$1 scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch/pics/sub"
touch "$scratch/pics/a.jpg" "$scratch/pics/B.GIF" "$scratch/pics/c.txt" "$scratch/pics/d.wmf" \
  "$scratch/pics/out.png" "$scratch/pics/out.bmp" "$scratch/list.txt"
cd "$scratch" || exit 1
# shellcheck source=/dev/null
source "$completion" || exit 1
complete -p morvellan-cli >/dev/null || { echo "FAIL: no completion registered"; exit 1; }

failures=0
check() {
  local line=$1 want=$2
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  _morvellan_cli morvellan-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//')
  want=$(tr ' ' '\n' <<<"$want" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//')
  if [[ $got != "$want" ]]; then
    echo "FAIL: '$line' completes to '$got', expected '$want'"
    failures=$((failures + 1))
  fi
}

check "morvellan-cli " "convert info extract optimize render --help --version"
check "morvellan-cli con" "convert"
check "morvellan-cli --v" "--version"
check "morvellan-cli convert --re" "--reduction"
check "morvellan-cli convert --reduction oc" "octree octree-system"
check "morvellan-cli convert --reduction = net" "netscape216"
check "morvellan-cli convert --dither s" "stucki sierra steve-arche"
check "morvellan-cli convert --compression " "lzw rle"
check "morvellan-cli convert --palette-bits " "1 2 3 4 5 6 7 8"
check "morvellan-cli convert -q --format " "gif png"
check "morvellan-cli convert --ink a" "auto"
check "morvellan-cli convert --clean --ink v" "vermilion violet"
check "morvellan-cli convert --clean --matte = w" "white"
check "morvellan-cli convert --cl" "--clean"
check "morvellan-cli convert --files-from l" "list.txt"
check "morvellan-cli convert --files-from -" "-"
check "morvellan-cli convert --jobs " ""
check "morvellan-cli convert --s" "--size --strict"
check "morvellan-cli convert pics/" "pics/a.jpg pics/B.GIF pics/d.wmf pics/out.bmp pics/sub"
check "morvellan-cli convert -d pics/" "pics/sub"
check "morvellan-cli info --" "--json --help"
check "morvellan-cli info pics/" "pics/B.GIF pics/sub"
check "morvellan-cli extract pics/B.GIF -o pics/" "pics/out.bmp pics/out.png pics/sub"
check "morvellan-cli render pics/B.GIF --" "--frame --all --output --help"
check "morvellan-cli render pics/B.GIF -o pics/o" "pics/out.png"
check "morvellan-cli optimize --options t" "trim tidy"
check "morvellan-cli optimize --options trim,t" "trim,tidy"
check "morvellan-cli optimize --options = mask,p" "mask,pack"
check "morvellan-cli optimize --level " "1 2"
check "morvellan-cli optimize --in" "--in-place"

[ "$failures" -eq 0 ] || exit 1
echo "PASS"
