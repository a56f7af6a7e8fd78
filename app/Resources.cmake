# The window's English texts (compiled from a Qt Linguist file at build time) and its icon,
# both built into the window's library. Without Qt's Linguist tools the window keeps its
# Chinese texts everywhere.
find_package(Qt6 QUIET COMPONENTS LinguistTools)
if(Qt6LinguistTools_FOUND)
  set(morvellan_ts ${CMAKE_CURRENT_SOURCE_DIR}/i18n/morvellan_en.ts)
  qt_add_lrelease(morvellan_form TS_FILES ${morvellan_ts} QM_FILES_OUTPUT_VARIABLE morvellan_qm)
  qt_add_resources(morvellan_form "morvellan_i18n" PREFIX "/i18n" BASE ${CMAKE_CURRENT_BINARY_DIR}
    FILES ${morvellan_qm})
  # `cmake --build DIR --target morvellan_form_lupdate` brings the .ts file up to date with
  # the texts in the sources and the stored layout.
  qt_add_lupdate(morvellan_form TS_FILES ${morvellan_ts} NO_GLOBAL_TARGET
    OPTIONS -locations none -no-obsolete)
else()
  message(WARNING "Qt 6 Linguist tools not found (Debian: qt6-tools-dev, qt6-l10n-tools): "
    "the window is built without its English texts")
endif()

set(morvellan_icon_sizes 16 22 24 32 48 64 128 256)
set(morvellan_icons "")
foreach(size IN LISTS morvellan_icon_sizes)
  list(APPEND morvellan_icons ${PROJECT_SOURCE_DIR}/data/icons/morvellan-${size}.png)
endforeach()
qt_add_resources(morvellan_form "morvellan_icons" PREFIX "/icons"
  BASE ${PROJECT_SOURCE_DIR}/data/icons FILES ${morvellan_icons})
