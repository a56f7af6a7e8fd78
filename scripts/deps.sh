#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
# Sourced by run.sh and test.sh; quick when everything is already there.
morvellan_packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libjpeg62-turbo-dev libpng-dev libgif-dev
  libfreetype-dev libfontconfig-dev fonts-wqy-microhei
  libopencv-imgproc-dev
  qt6-base-dev qt6-base-dev-tools
  qt6-tools-dev qt6-l10n-tools qt6-translations-l10n
  desktop-file-utils appstream dpkg-dev groff-base
  python3
)
# What the window's screenshot script and the message-box check under Xvfb need besides: a
# virtual display, a way to read and compare its pixels, a pointer and keyboard to drive the
# window, and a small window manager. test.sh installs them too, so the check runs there.
morvellan_screenshot_packages=(xvfb xauth x11-apps imagemagick xdotool twm)
# What fuzz/run.sh needs: clang with libFuzzer; cjpeg for fuzz/make_seeds.py's JPEG seeds.
morvellan_fuzz_packages=(clang libjpeg-turbo-progs)
# What scripts/icons.sh needs to render the icon's PNG sizes from its SVG drawings.
morvellan_icon_packages=(librsvg2-bin)

morvellan_install_missing() {
  local missing=() p
  for p in "${morvellan_packages[@]}" "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
