#!/usr/bin/env bash
# A campaign: every target (or those named) through fuzz/run.sh, two at a time, each for
# MINUTES of CPU time or WALL_MINUTES of waiting, whichever comes first. The lines of
# build/fuzz/logs/campaign.txt say what each got.
#   fuzz/campaign.sh MINUTES WALL_MINUTES [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:?usage: fuzz/campaign.sh MINUTES WALL_MINUTES [TARGET...]}
wall=${2:?usage: fuzz/campaign.sh MINUTES WALL_MINUTES [TARGET...]}
shift 2
targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
# Build them all first (run.sh makes the tree when there is none), so the pairs start together.
[[ -f build/fuzz/build.ninja ]] && nice -n 10 cmake --build build/fuzz -j 2 --target "${targets[@]}" >/dev/null
for ((i = 0; i < ${#targets[@]}; i += 2)); do
  fuzz/run.sh "${targets[i]}" "$minutes" "$wall" &
  if ((i + 1 < ${#targets[@]})); then fuzz/run.sh "${targets[i + 1]}" "$minutes" "$wall" & fi
  wait
done
