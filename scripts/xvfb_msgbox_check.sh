#!/usr/bin/env bash
# Checks on a virtual X display (Xvfb) that the message boxes the window shows are on the screen
# as they draw themselves: the box asking for a picture, the overwrite question, the success
# message, and an error while opening the picture named on the command line. Each box leaves its
# own rendering and its window id (MORVELLAN_BOX_SNAPSHOTS, see platform/ui/Forms.h); the script
# reads the screen's pixels where the box window is and compares them with that rendering. It
# runs once without a window manager and, when twm is installed, once with it.
#
#   scripts/xvfb_msgbox_check.sh [PATH/TO/morvellan]     default build/release/app/morvellan
#
# The screen is read from Xvfb's own framebuffer (-fbdir), not with `xwd -root`: for windows
# that carry a colormap of their own, as every Qt window does, xwd assembles the root image from
# per-window reads and paints a window that lies over another such window black (over a
# compositing manager, with the lower window's pixels). MORVELLAN_CHECK_CAPTURE=xwd reads the
# screen that way instead, to see that artefact; MORVELLAN_CHECK_OUT=DIR keeps the screenshots;
# MORVELLAN_CHECK_WM=none skips the run with a window manager.
#
# Exit status: 0 every box is on the screen, 1 one is not (or a step failed), 77 Xvfb or a tool
# is missing (the test is then skipped).
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
app=${1:-$root/build/release/app/morvellan}
capture=${MORVELLAN_CHECK_CAPTURE:-framebuffer}

for tool in Xvfb xdotool xwininfo xwd convert compare identify; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIPPED: $tool is not installed (scripts/deps.sh lists what the check needs)"
    exit 77
  fi
done
[ -x "$app" ] || { echo "no program at $app" >&2; exit 1; }
app=$(cd "$(dirname "$app")" && pwd)/$(basename "$app")

keep=${MORVELLAN_CHECK_OUT:-}
out=${keep:-$(mktemp -d "${TMPDIR:-/tmp}/morvellan_msgbox.XXXXXX")}
mkdir -p "$out"
out=$(cd "$out" && pwd)

xvfb_pid="" wm_pid="" app_pid="" display="" fbdir=""
failed=0

stop_pid() {
  [ -n "$1" ] && kill "$1" 2>/dev/null && wait "$1" 2>/dev/null || true
}
cleanup() {
  stop_pid "$app_pid"
  stop_pid "$wm_pid"
  stop_pid "$xvfb_pid"
  if [ -z "$keep" ]; then
    if [ "$failed" -eq 0 ]; then rm -rf "$out"; else echo "screenshots kept in $out"; fi
  fi
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  failed=1
  return 1
}

# Waits up to $1 seconds (in tenths) for the command that follows to succeed.
wait_for() {
  local tenths=$(($1 * 10))
  shift
  while ! "$@" >/dev/null 2>&1; do
    tenths=$((tenths - 1))
    [ "$tenths" -gt 0 ] || return 1
    sleep 0.1
  done
}

start_display() { # start_display FOLDER
  fbdir=$1/fb
  mkdir -p "$fbdir"
  rm -f "$1/display"
  Xvfb -displayfd 5 -screen 0 1024x768x24 -fbdir "$fbdir" -nocursor -nolisten tcp 5>"$1/display" \
    >"$1/xvfb.log" 2>&1 &
  xvfb_pid=$!
  wait_for 20 test -s "$1/display" || { fail "Xvfb did not start (see $1/xvfb.log)"; return 1; }
  display=:$(head -n1 "$1/display")
  export DISPLAY=$display
  wait_for 20 xwininfo -root || { fail "display $display does not answer"; return 1; }
}

start_wm() { # start_wm FOLDER
  # twm with the server's built-in font, placing windows where the program asks, no questions.
  cat >"$1/twmrc" <<'EOF'
RandomPlacement
UsePPosition "on"
NoGrabServer
TitleFont "fixed"
ResizeFont "fixed"
MenuFont "fixed"
IconFont "fixed"
IconManagerFont "fixed"
EOF
  twm -f "$1/twmrc" >"$1/wm.log" 2>&1 &
  wm_pid=$!
  sleep 0.5
  kill -0 "$wm_pid" 2>/dev/null || { fail "twm did not start (see $1/wm.log)"; return 1; }
}

# The screen's pixels as a PNG.
screenshot() { # screenshot OUT.png
  if [ "$capture" = xwd ]; then
    xwd -root -silent | convert xwd:- "$1"
  else
    convert "xwd:$fbdir/Xvfb_screen0" "$1"
  fi
}

main_window=""
# start_app FOLDER [ARGS...]: the program in FOLDER, its boxes leaving snapshots in FOLDER/boxes.
start_app() {
  local dir=$1
  shift
  mkdir -p "$dir/boxes"
  # Under AddressSanitizer, the X platform brings two reports that are not the program's:
  # strict string checks stop it inside libxkbcommon-x11, which strndup()s counted, unterminated
  # names (valid), and libdbus keeps a buffer to the end. The window's own code is checked with
  # strict string checks in the offscreen tests.
  printf 'leak:libdbus-1.so\n' >"$out/lsan.supp"
  (cd "$dir" && MORVELLAN_BOX_SNAPSHOTS="$dir/boxes" QT_QPA_PLATFORM=xcb \
    ASAN_OPTIONS=${ASAN_OPTIONS:+${ASAN_OPTIONS//strict_string_checks=1/strict_string_checks=0}} \
    LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$out/lsan.supp" \
    exec "$app" "$@") >"$dir/app.log" 2>&1 &
  app_pid=$!
  main_window=$(timeout 30 xdotool search --sync --onlyvisible --pid "$app_pid" \
    --name '^印章图像处理工具$' | head -n1) || true
  [ -n "$main_window" ] || { fail "the window did not come up (see $dir/app.log)"; return 1; }
}

# The absolute X Y W H of a window.
geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
    /^ *Width:/ {w=$2} /^ *Height:/ {h=$2} END {print x, y, w, h}'
}

# Clicks at X Y inside the main window's client area.
click() {
  local x y w h
  read -r x y w h < <(geometry "$main_window")
  xdotool mousemove --sync $((x + $1)) $((y + $2)) click 1
}

# Puts the pointer over a window (twm gives the keyboard to the window under the pointer).
point_at() {
  local x y w h
  read -r x y w h < <(geometry "$1")
  xdotool mousemove --sync $((x + w / 2)) $((y + h / 2))
}

# The color on the screen in the middle of the preview.
preview_color() {
  local x y w h
  read -r x y w h < <(geometry "$main_window")
  convert "xwd:$fbdir/Xvfb_screen0" -crop "1x1+$((x + 231))+$((y + 225))" -format '%[pixel:p{0,0}]' info:
}

viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'IsViewable'; }
not_viewable() { ! viewable "$1"; }

# The newest top-level window of the program other than the main window (a dialog).
dialog_window() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
    [ "$w" != "$main_window" ] && viewable "$w" && echo "$w"
  done | tail -n1
}

box_window=""
# check_box FOLDER N EXPECTED_TEXT: box N of the run is up, says EXPECTED_TEXT (a part of its
# text), and the screen shows it as it draws itself.
check_box() {
  local dir=$1 n=$2 expected=$3 info x y w h shot onscreen diff=0 limit area tries
  info=$dir/boxes/box$n.txt
  wait_for 30 test -s "$info" || { fail "box $n did not come up"; return 1; }
  box_window=$(head -n1 "$info")
  grep -qF -- "$expected" "$info" || { fail "box $n says $(tail -n +2 "$info"), not $expected"; return 1; }
  wait_for 20 viewable "$box_window" || { fail "box $n is not mapped"; return 1; }
  # The pointer is part of the screen's pixels: out of the way first.
  xdotool mousemove --sync 0 0
  # A box that paints at all paints within moments; the screen is read until it matches.
  for tries in $(seq 40); do
    read -r x y w h < <(geometry "$box_window")
    shot=$dir/screen-box$n.png
    onscreen=$dir/onscreen-box$n.png
    rm -f "$shot" "$onscreen"
    screenshot "$shot" && convert "$shot" -crop "${w}x${h}+${x}+${y}" +repage "$onscreen" ||
      { fail "cannot read the screen"; return 1; }
    local own
    own=$(identify -format '%wx%h' "$dir/boxes/box$n.png")
    [ "$own" = "${w}x${h}" ] || { fail "box $n is ${w}x${h} on the screen but drew ${own}"; return 1; }
    # Pixels farther than 10% apart in color; a few may differ (the focus moving to the button).
    # compare answers 0 (alike), 1 (different) or 2 (could not compare).
    diff=$(compare -metric AE -fuzz 10% "$onscreen" "$dir/boxes/box$n.png" null: 2>&1)
    [ $? -le 1 ] && [[ "$diff" =~ ^[0-9.e+]+$ ]] || { fail "cannot compare: $diff"; return 1; }
    diff=$(awk -v d="$diff" 'BEGIN {printf "%d", d}')
    area=$((w * h))
    limit=$((area / 50))
    [ -n "$diff" ] && [ "$diff" -le "$limit" ] && break
    sleep 0.25
  done
  local mean
  mean=$(convert "$onscreen" -colorspace Gray -format '%[fx:int(mean*255)]' info:)
  if [ -n "$diff" ] && [ "$diff" -le "$limit" ]; then
    echo "ok: box $n ($(tail -n +2 "$info" | head -n1)) on the screen as drawn: $diff of $area pixels differ"
  else
    fail "box $n ($(tail -n +2 "$info" | head -n1)) is not on the screen as it draws itself: $diff of $area pixels differ (mean grey level on the screen $mean; see $onscreen and $dir/boxes/box$n.png)"
    return 1
  fi
}

# answer KEY: presses KEY in the box just checked and waits until it is gone.
answer() {
  point_at "$box_window"
  xdotool key "$1"
  wait_for 20 not_viewable "$box_window" || { fail "the box did not close on $1"; return 1; }
}

# Closes the window with its close button; the program ends and says nothing went wrong.
close_app() {
  local status=0
  click 370 512
  wait_for 30 not_running || { fail "the program did not end after the close button"; return 1; }
  wait "$app_pid" || status=$?
  app_pid=""
  [ "$status" -eq 0 ] || { fail "the program ended with status $status (see its app.log)"; return 1; }
}
not_running() { ! kill -0 "$app_pid" 2>/dev/null; }

# Where the controls are inside the window's client area (the stored layout).
edit1=(188 450)
button2=(258 512)

run_scenarios() { # run_scenarios FOLDER
  local base=$1 dir

  # 1. Saving without a picture: "请先打开印章图像。".
  dir=$base/no-picture
  mkdir -p "$dir"
  start_app "$dir" || return 1
  click "${edit1[@]}"
  xdotool type A001
  click "${button2[@]}"
  check_box "$dir" 1 "请先打开印章图像。" || return 1
  answer Return || return 1
  close_app || return 1

  # 2. A seal given on the command line, saved over an existing file: the overwrite question
  # (answered No, then Yes) and the success message, over the picture in the preview.
  dir=$base/picture
  mkdir -p "$dir"
  cp "$root/samples/seal.jpg" "$dir/A001.jpg"
  printf 'old' >"$dir/A001.gif"
  start_app "$dir" A001.jpg || return 1
  local dialog n=1
  for answer_key in Escape Return; do
    click "${button2[@]}"
    dialog=""
    for _ in $(seq 100); do
      dialog=$(dialog_window)
      [ -n "$dialog" ] && break
      sleep 0.1
    done
    [ -n "$dialog" ] || { fail "the save dialog did not come up"; return 1; }
    # The dialog proposes A001.gif in the current folder; Return takes it.
    point_at "$dialog"
    xdotool key Return
    check_box "$dir" "$n" "已存在" || return 1
    answer "$answer_key" || return 1
    n=$((n + 1))
    if [ "$answer_key" = Escape ]; then
      [ "$(cat "$dir/A001.gif")" = old ] || { fail "answering No still replaced A001.gif"; return 1; }
    fi
  done
  check_box "$dir" "$n" "已成功将印章图像保存！" || return 1
  answer Return || return 1
  [ "$(head -c 4 "$dir/A001.gif")" = GIF8 ] || { fail "A001.gif was not written"; return 1; }
  close_app || return 1

  # 3. An animation playing in the preview (its painter thread hands each frame to the window's
  # event loop) under the overwrite question: saving anim.gif proposes anim.gif itself.
  dir=$base/animation
  mkdir -p "$dir"
  # 2 x 2 pixels, red then blue, 50 ms each, looping.
  printf '%b' '\x47\x49\x46\x38\x39\x61\x02\x00\x02\x00\x81\x00\x00\xff\x00\x00\x00\x00\xff' \
    '\x00\x00\x00\x00\x00\x00\x21\xff\x0b\x4e\x45\x54\x53\x43\x41\x50\x45\x32\x2e\x30\x03' \
    '\x01\x00\x00\x00\x21\xf9\x04\x00\x05\x00\x00\x00\x2c\x00\x00\x00\x00\x02\x00\x02\x00' \
    '\x00\x02\x03\x04\x08\x14\x00\x21\xf9\x04\x00\x05\x00\x00\x00\x2c\x00\x00\x00\x00\x02' \
    '\x00\x02\x00\x00\x02\x03\x4c\x98\x14\x00\x3b' >"$dir/anim.gif"
  start_app "$dir" anim.gif || return 1
  # It plays: the middle of the preview is red at one moment and blue at another.
  local seen="" color
  for _ in $(seq 100); do
    color=$(preview_color)
    [[ "$color" == "srgb(255,0,0)" || "$color" == "srgb(0,0,255)" ]] && [[ "$seen" != *"$color"* ]] &&
      seen="$seen $color"
    [[ "$seen" == *"255,0,0"* && "$seen" == *"0,0,255"* ]] && break
    sleep 0.1
  done
  [[ "$seen" == *"255,0,0"* && "$seen" == *"0,0,255"* ]] ||
    { fail "the animation does not play in the preview (seen:$seen)"; return 1; }
  click "${button2[@]}"
  dialog=""
  for _ in $(seq 100); do
    dialog=$(dialog_window)
    [ -n "$dialog" ] && break
    sleep 0.1
  done
  [ -n "$dialog" ] || { fail "the save dialog did not come up"; return 1; }
  point_at "$dialog"
  xdotool key Return
  check_box "$dir" 1 "已存在" || return 1
  answer Escape || return 1
  close_app || return 1

  # 4. A picture on the command line that cannot be opened: its error, with the window up.
  dir=$base/broken-picture
  mkdir -p "$dir"
  printf 'GIF89a\001' >"$dir/broken.gif"
  start_app "$dir" broken.gif || return 1
  check_box "$dir" 1 "" || return 1
  answer Return || return 1
  viewable "$main_window" || { fail "the window is gone after the error"; return 1; }
  close_app || return 1
}

unset WAYLAND_DISPLAY
echo "screen read from: $capture"

echo "== without a window manager"
start_display "$out/no-wm" && run_scenarios "$out/no-wm" || failed=1
stop_pid "$app_pid"; app_pid=""
stop_pid "$xvfb_pid"; xvfb_pid=""

if [ "${MORVELLAN_CHECK_WM:-twm}" = none ]; then
  echo "(no run with a window manager: MORVELLAN_CHECK_WM=none)"
elif command -v twm >/dev/null 2>&1; then
  echo "== with a window manager (twm)"
  { start_display "$out/twm" && start_wm "$out/twm" && run_scenarios "$out/twm"; } || failed=1
else
  echo "(twm is not installed: no run with a window manager)"
fi

if [ "$failed" -ne 0 ]; then
  echo "message boxes: FAILED"
  exit 1
fi
echo "message boxes: all on the screen as drawn"
