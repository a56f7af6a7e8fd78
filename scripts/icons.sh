#!/usr/bin/env bash
# Renders the application icon's PNG sizes from its two drawings: data/icons/morvellan-small.svg
# (rim and star, for 16 to 32 pixels, where the legend would be noise) and
# data/icons/morvellan.svg (the whole seal, 48 pixels and up). The PNGs are committed; run this
# after changing a drawing.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
morvellan_install_missing "${morvellan_icon_packages[@]}"
for size in 16 22 24 32 48 64 128 256; do
  drawing=data/icons/morvellan.svg
  [ "$size" -le 32 ] && drawing=data/icons/morvellan-small.svg
  rsvg-convert -w "$size" -h "$size" "$drawing" -o "data/icons/morvellan-$size.png"
done
echo "Rendered data/icons/morvellan-{16,22,24,32,48,64,128,256}.png"
