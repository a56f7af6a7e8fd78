#!/usr/bin/env bash
# Whole-process runs of `morvellan-cli optimize` (levels 1 and 2) beside gifsicle -O1, -O2,
# -O3 and ImageMagick's `convert in.gif -layers Optimize out.gif`, in the same run, on our two
# unoptimized 500 x 500 benchmark animations (samples/make_animations):
#   (a) seal_turn.gif   50 frames, a seal turning 7.2 degrees a frame
#   (b) seal_stamp.gif  40 frames, ink appearing progressively on fixed paper
# Each command runs once (RUNS=n for the median of n); reported: output bytes, the ratio to
# gifsicle -O2, wall time and CPU time (user + system). The targets: on (b) our bytes within
# 1.1 x gifsicle -O2, and on both our wall time below gifsicle -O2's.
#
#   bench/optimize_bench.sh              build (Release), make the animations, run everything
#   RUNS=5 bench/optimize_bench.sh
#   BUILD=build/other bench/optimize_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${RUNS:-1}
build=${BUILD:-build/release}
work=$build/optimize_bench
magick=/usr/bin/convert # ImageMagick's own program, whatever else is first on the PATH

# --- peers -------------------------------------------------------------------------------
source scripts/deps.sh
morvellan_install_missing gifsicle imagemagick time

# --- our programs and the animations ---------------------------------------------------
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "${MORVELLAN_JOBS:-2}" --target morvellan-cli make_animations >/dev/null
cli=$build/cli/morvellan-cli
mkdir -p "$work"
"$build/samples/make_animations" "$work" seal_turn seal_stamp

# --- timing ------------------------------------------------------------------------------
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
declare -A bytes wall cpu
# measure KEY OUTPUT COMMAND...: RUNS runs; the median wall and CPU time, and the output's size.
measure() {
  local key=$1 out=$2
  shift 2
  local walls=() cpus=() i
  for ((i = 0; i < runs; i++)); do
    rm -f "$out"
    /usr/bin/time -f "%e %U %S" -o "$work/time.txt" "$@" >/dev/null 2>&1
    read -r w u s <"$work/time.txt"
    walls+=("$w")
    cpus+=("$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }')")
  done
  wall[$key]=$(printf '%s\n' "${walls[@]}" | median)
  cpu[$key]=$(printf '%s\n' "${cpus[@]}" | median)
  bytes[$key]=$(stat -c %s "$out")
}

tools=("ours level 1" "ours level 2" "gifsicle -O1" "gifsicle -O2" "gifsicle -O3" "ImageMagick")
for name in seal_turn seal_stamp; do
  in=$work/$name.gif
  measure "$name/ours level 1" "$work/$name.l1.gif" "$cli" optimize -q "$in" -o "$work/$name.l1.gif"
  measure "$name/ours level 2" "$work/$name.l2.gif" "$cli" optimize -q --level 2 "$in" -o "$work/$name.l2.gif"
  for o in 1 2 3; do
    measure "$name/gifsicle -O$o" "$work/$name.O$o.gif" gifsicle "-O$o" "$in" -o "$work/$name.O$o.gif"
  done
  measure "$name/ImageMagick" "$work/$name.im.gif" "$magick" "$in" -layers Optimize "$work/$name.im.gif"
done

echo
echo "optimize: $runs run(s) each, on $(nproc) core(s), load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-16s %-14s %10s %8s %8s %8s\n' input tool bytes "x -O2" "wall s" "cpu s"
for name in seal_turn seal_stamp; do
  printf '%-16s %-14s %10s\n' "$name.gif" "(unoptimized)" "$(stat -c %s "$work/$name.gif")"
  o2=${bytes[$name/gifsicle -O2]}
  for t in "${tools[@]}"; do
    k="$name/$t"
    printf '%-16s %-14s %10s %8s %8s %8s\n' "" "$t" "${bytes[$k]}" \
      "$(awk -v a="${bytes[$k]}" -v b="$o2" 'BEGIN { printf "%.3f", a / b }')" "${wall[$k]}" "${cpu[$k]}"
  done
done

echo
verdict() { if awk "BEGIN { exit !($2) }"; then echo "met:     $1"; else echo "not met: $1"; fi; }
verdict "(b) bytes of level 1 within 1.1 x gifsicle -O2" "${bytes[seal_stamp/ours level 1]} <= 1.1 * ${bytes[seal_stamp/gifsicle -O2]}"
for name in seal_turn seal_stamp; do
  verdict "$name: level 1 faster than gifsicle -O2 (wall)" "${wall[$name/ours level 1]} < ${wall[$name/gifsicle -O2]}"
done
