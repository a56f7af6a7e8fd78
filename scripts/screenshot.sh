#!/usr/bin/env bash
# Takes the README's screenshot: the converter window with the sample seal open, on a virtual
# X display exactly the window's size (the window centers itself, so it fills the screen).
#   scripts/screenshot.sh [OUT.png]        default docs/window.png
#   MORVELLAN_SCREENSHOT_CLEAN=1 scripts/screenshot.sh docs/window-clean.png
#                                           the same with "去除背景" ticked (clicked with xdotool)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
morvellan_install_missing "${morvellan_screenshot_packages[@]}"

out=${1:-docs/window.png}
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "${MORVELLAN_JOBS:-2}" --target morvellan

display=:$((90 + RANDOM % 100))
# The screen is read from Xvfb's framebuffer (drawn without a pointer). `xwd -root` would paint
# a Qt window that lies over another one black (Qt gives its windows a colormap of their own,
# which sends xwd down a path that reads each window apart), so a dialog or box would not show.
fb=$(mktemp -d)
Xvfb "$display" -screen 0 468x574x24 -fbdir "$fb" -nocursor -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$fb"
}
trap cleanup EXIT
for _ in $(seq 50); do
  DISPLAY=$display xwd -root -silent >/dev/null 2>&1 && break
  sleep 0.1
done

DISPLAY=$display QT_QPA_PLATFORM=xcb "$build/app/morvellan" samples/seal.jpg &
app=$!
sleep "${MORVELLAN_SCREENSHOT_WAIT:-3}"
if [ -n "${MORVELLAN_SCREENSHOT_CLEAN:-}" ]; then
  # The box sits below the buttons at (93, 541), 17 pixels high; the window fills the screen.
  DISPLAY=$display xdotool mousemove 100 549 click 1
  sleep "${MORVELLAN_SCREENSHOT_WAIT:-3}"
fi
mkdir -p "$(dirname "$out")"
convert "xwd:$fb/Xvfb_screen0" "$out"
echo "Screenshot written to $out"
