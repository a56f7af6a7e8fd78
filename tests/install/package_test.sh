#!/usr/bin/env bash
# The Debian package of a build tree, made with CPack in a scratch directory and looked into:
#   package_test.sh BUILD_DIR SCRATCH_DIR VERSION GUI
# Its contents list the programs, the desktop entry, the icon, the metainfo and the manual
# pages; its Depends names the Debian package of every library the programs link; unpacked with
# dpkg -x into a scratch root, its programs find all their libraries (ldd) and morvellan-cli
# --version runs from there. Skipped (exit 77) without cpack, dpkg-deb or ldd.
set -euo pipefail
build=$1 scratch=$2 version=$3 gui=$4
id=org.morvellan.Morvellan

skip() {
  echo "SKIP: $*"
  exit 77
}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
for tool in cpack dpkg-deb dpkg ldd; do
  command -v "$tool" >/dev/null || skip "$tool is missing"
done

rm -rf "$scratch"
mkdir -p "$scratch"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack failed"; }
arch=$(dpkg --print-architecture)
deb=$scratch/morvellan_${version}_$arch.deb
[ -f "$deb" ] || fail "no $(basename "$deb") made: $(ls "$scratch")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = morvellan ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
depends=$(field Depends)
echo "Depends: $depends"
# The package names in Depends, one a line (versions and alternatives dropped).
depends_names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//' | sed '/^$/d')

contents=$(dpkg-deb -c "$deb" | awk '{ print $NF }' | sed 's|^\./|/|')
expect=(/usr/bin/morvellan-cli /usr/share/man/man1/morvellan-cli.1.gz
  /usr/share/bash-completion/completions/morvellan-cli)
if [ "$gui" = 1 ]; then
  expect+=(/usr/bin/morvellan /usr/share/man/man1/morvellan.1.gz
    /usr/share/applications/$id.desktop /usr/share/metainfo/$id.metainfo.xml
    /usr/share/icons/hicolor/scalable/apps/$id.svg /usr/share/icons/hicolor/48x48/apps/$id.png
    /usr/share/icons/hicolor/256x256/apps/$id.png)
fi
for f in "${expect[@]}"; do
  grep -qxF "$f" <<<"$contents" || fail "the package lacks $f"
done

# The Debian package that holds a library file, under any of the names a merged /usr gives it.
owner_of() {
  local real candidate
  real=$(readlink -f "$1")
  for candidate in "$1" "$real" "${real#/usr}" "/usr$1"; do
    dpkg -S "$candidate" 2>/dev/null | head -n 1 | cut -d: -f1 | grep . && return 0
  done
  return 0
}

root=$scratch/root
dpkg -x "$deb" "$root"
for f in "${expect[@]}"; do
  [ -f "$root$f" ] || fail "$f is not unpacked"
done
for program in "$root"/usr/bin/*; do
  libs=$(ldd "$program") || fail "ldd $program"
  if grep -q "not found" <<<"$libs"; then
    fail "$(basename "$program") misses libraries: $(grep "not found" <<<"$libs")"
  fi
  # The package of each library linked directly must be among the dependencies, so that
  # installing the package on a fresh machine brings it.
  for lib in $(objdump -p "$program" 2>/dev/null | awk '$1 == "NEEDED" { print $2 }'); do
    path=$(awk -v l="$lib" '$1 == l && $3 ~ /^\// { print $3; exit }' <<<"$libs")
    [ -n "$path" ] || continue
    owner=$(owner_of "$path")
    [ -n "$owner" ] || continue # a library of no package (a local build): nothing to name
    grep -qxF "$owner" <<<"$depends_names" ||
      fail "$(basename "$program") links $lib from $owner, which Depends does not name"
  done
done
got=$("$root/usr/bin/morvellan-cli" --version)
[ "$got" = "morvellan-cli $version" ] || fail "the unpacked morvellan-cli --version says '$got'"
if [ "$gui" = 1 ]; then
  grep -qxF qt6-qpa-plugins <<<"$depends_names" ||
    fail "Depends lacks qt6-qpa-plugins (the window's display plugins)"
fi
echo "PASS: $(basename "$deb"), $(wc -l <<<"$contents") entries"
