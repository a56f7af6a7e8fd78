# The Debian package (scripts/package.sh: `cpack -G DEB` in a release tree). Its dependencies
# are Debian's package names, found by dpkg-shlibdeps from the libraries the programs link,
# plus what the programs load at run time.
set(CPACK_PACKAGE_NAME morvellan)
set(CPACK_PACKAGE_VENDOR "The Morvellan developers")
set(CPACK_PACKAGE_CONTACT "The Morvellan developers <maintainers@morvellan.org>"
  CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "seal image processing tool: seal pictures to GIF files")
set(CPACK_PACKAGE_DESCRIPTION
  "Morvellan turns a picture of a seal (a stamp impression, scanned or drawn) into a GIF file
named after its seal number. The window (morvellan) opens a bitmap, JPEG, icon, metafile or
GIF, shows it and saves it as a GIF, scaling large pictures to 640 pixels wide; the command
line (morvellan-cli) converts batches and shows what a GIF file holds. Both stand on a GIF
87a/89a library of its own with color reduction, dithering and LZW coding.")
set(CPACK_PACKAGE_HOMEPAGE_URL ${MORVELLAN_HOMEPAGE})
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
find_program(MORVELLAN_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(MORVELLAN_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(morvellan_deb_depends "")
else()
  # Without dpkg-dev: the libraries of a Debian 12 build, named by hand.
  set(morvellan_deb_depends "libc6, libstdc++6, libgcc-s1, libjpeg62-turbo, libpng16-16, \
libfreetype6, libfontconfig1")
  if(TARGET morvellan)
    string(APPEND morvellan_deb_depends ", libqt6core6, libqt6gui6, libqt6widgets6")
  endif()
endif()
if(TARGET morvellan)
  # Qt finds its display plugins at run time, which dpkg-shlibdeps cannot see; the window's
  # Chinese texts want a Chinese face, Qt's own texts their translations.
  if(morvellan_deb_depends)
    string(APPEND morvellan_deb_depends ", ")
  endif()
  string(APPEND morvellan_deb_depends "qt6-qpa-plugins")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei, qt6-translations-l10n")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${morvellan_deb_depends}")

include(CPack)
