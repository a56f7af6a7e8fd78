#!/usr/bin/env bash
# Builds the Debian package: an optimized tree without tests or benchmarks (build/package),
# installed under /usr by CPack, its dependencies found by dpkg-shlibdeps.
#   scripts/package.sh [OUT_DIR]        default dist/
# Install the result with: sudo apt install ./dist/morvellan_VERSION_ARCH.deb
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
morvellan_install_missing

out=${1:-dist}
build=build/package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DMORVELLAN_BENCH=OFF -DMORVELLAN_SANITIZE=OFF -DMORVELLAN_TSAN=OFF >/dev/null
cmake --build "$build" -j "${MORVELLAN_JOBS:-$(nproc)}"
mkdir -p "$out"
out=$(cd "$out" && pwd)
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
deb=$(ls -t "$out"/morvellan_*.deb | head -n 1)
echo "Package written to $deb"
dpkg-deb -f "$deb" Package Version Architecture Depends
