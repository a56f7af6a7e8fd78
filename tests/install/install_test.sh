#!/usr/bin/env bash
# What `cmake --install` lays out, checked in a scratch prefix:
#   install_test.sh layout|desktop|metainfo|man BUILD_DIR SCRATCH_DIR VERSION GUI
# layout   the programs, the desktop entry, the icons in their sizes, the metainfo, the manual
#          pages and the bash completion are where a desktop looks for them; the installed
#          morvellan-cli runs;
# desktop  desktop-file-validate accepts the entry;
# metainfo appstreamcli accepts the metainfo and finds the entry it names;
# man      the manual pages format without a warning.
# A check whose tool is missing is skipped (exit 77).
set -euo pipefail
mode=$1 build=$2 scratch=$3 version=$4 gui=$5
id=org.morvellan.Morvellan

skip() {
  echo "SKIP: $*"
  exit 77
}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$scratch"
mkdir -p "$scratch"
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" ||
  { cat "$scratch/install.log"; fail "cmake --install failed"; }

# Width and height of a PNG file, from its header.
png_size() {
  od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d\n", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'
}

case $mode in
layout)
  expect=(bin/morvellan-cli share/man/man1/morvellan-cli.1.gz
    share/bash-completion/completions/morvellan-cli)
  if [ "$gui" = 1 ]; then
    expect+=(bin/morvellan share/man/man1/morvellan.1.gz
      share/applications/$id.desktop share/metainfo/$id.metainfo.xml
      share/icons/hicolor/scalable/apps/$id.svg)
    for size in 16 22 24 32 48 64 128 256; do
      expect+=(share/icons/hicolor/${size}x${size}/apps/$id.png)
    done
  fi
  for f in "${expect[@]}"; do
    [ -f "$prefix/$f" ] || fail "$f is not installed"
  done
  # Nothing else: no test programs, libraries or headers of the build.
  extra=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort |
    comm -23 - <(printf '%s\n' "${expect[@]}" | sort))
  [ -z "$extra" ] || fail "installed but not expected: $extra"
  for f in bin/morvellan-cli bin/morvellan; do
    [ -f "$prefix/$f" ] || continue
    [ -x "$prefix/$f" ] || fail "$f is not executable"
  done
  got=$("$prefix/bin/morvellan-cli" --version)
  [ "$got" = "morvellan-cli $version" ] || fail "installed morvellan-cli --version says '$got'"
  if [ "$gui" = 1 ]; then
    for size in 16 22 24 32 48 64 128 256; do
      got=$(png_size "$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png")
      [ "$got" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $got"
    done
    grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/$id.svg" || fail "the SVG icon is no SVG"
    grep -q "^Icon=$id\$" "$prefix/share/applications/$id.desktop" || fail "the entry names another icon"
    grep -q "<release version=\"$version\"" "$prefix/share/metainfo/$id.metainfo.xml" ||
      fail "the metainfo does not name version $version"
  fi
  for page in "$prefix"/share/man/man1/*.1.gz; do
    gzip -t "$page" || fail "$page is not a gzip file"
    zgrep -q "^\.TH .*\"Morvellan $version\"" "$page" || fail "$page does not name version $version"
  done
  bash -n "$prefix/share/bash-completion/completions/morvellan-cli" || fail "the completion is no bash"
  ;;
desktop)
  [ "$gui" = 1 ] || skip "built without the window"
  command -v desktop-file-validate >/dev/null || skip "desktop-file-validate is missing (desktop-file-utils)"
  out=$(desktop-file-validate "$prefix/share/applications/$id.desktop" 2>&1) || fail "$out"
  # It exits 0 on hints too; a clean entry has nothing to say.
  [ -z "$out" ] || fail "desktop-file-validate: $out"
  ;;
metainfo)
  [ "$gui" = 1 ] || skip "built without the window"
  command -v appstreamcli >/dev/null || skip "appstreamcli is missing (appstream)"
  # The tree: the metainfo, the desktop entry it launches and its icon must agree.
  appstreamcli validate-tree --no-net "$prefix" || fail "appstreamcli validate-tree"
  appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"
  ;;
man)
  command -v groff >/dev/null && command -v preconv >/dev/null || skip "groff is missing (groff-base)"
  for page in "$prefix"/share/man/man1/*.1.gz; do
    out=$(zcat "$page" | preconv -e UTF-8 | groff -man -Tutf8 -ww -z 2>&1) || fail "$page: $out"
    [ -z "$out" ] || fail "$page: $out"
    # Every section a reader looks for.
    for section in NAME SYNOPSIS DESCRIPTION "SEE ALSO"; do
      zgrep -q "^\.SH \"\?$section" "$page" || fail "$page has no $section section"
    done
  done
  ;;
*)
  fail "unknown check $mode"
  ;;
esac
echo "PASS: $mode"
