#!/usr/bin/env bash
# Writes our own animated GIFs (samples/make_animations.cpp, through our GIF library) into DIR:
# a varied set (every disposal method, transparency, local and global maps, interlacing,
# frames off the origin, loop points) and the two benchmark seals, seal_turn.gif and
# seal_stamp.gif (500 x 500, unoptimized).
#
#   scripts/make_animations.sh [DIR [NAME...]]     default DIR: build/release/animations
#   BUILD=build/other scripts/make_animations.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build/release}
out=${1:-$build/animations}
[ $# -gt 0 ] && shift
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "${MORVELLAN_JOBS:-2}" --target make_animations >/dev/null
mkdir -p "$out"
"$build/samples/make_animations" "$out" "$@"
ls "$out"/*.gif
