# Installation and packaging, checked by scripts on the built tree: the layout of
# `cmake --install` in a scratch prefix, the desktop entry and the metainfo validated, the
# manual pages formatted, the bash completion asked, and the Debian package built and unpacked
# (label "package": a CPack run of its own on the built programs, about 5 s of CPU in a release
# tree and 40 s in the sanitizer tree).
if(TARGET morvellan-cli)
  set(morvellan_install_dir ${CMAKE_CURRENT_SOURCE_DIR}/install)
  set(morvellan_scratch ${CMAKE_CURRENT_BINARY_DIR}/install-scratch)
  if(TARGET morvellan)
    set(morvellan_gui 1)
  else()
    set(morvellan_gui 0)
  endif()
  foreach(check layout desktop metainfo man)
    add_test(NAME install_${check}
      COMMAND ${morvellan_install_dir}/install_test.sh ${check} ${PROJECT_BINARY_DIR}
        ${morvellan_scratch}/${check} ${PROJECT_VERSION} ${morvellan_gui})
    set_tests_properties(install_${check} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120
      LABELS install)
  endforeach()
  add_test(NAME install_completion
    COMMAND bash ${morvellan_install_dir}/completion_test.sh
      ${PROJECT_SOURCE_DIR}/data/completion/morvellan-cli ${morvellan_scratch}/completion)
  set_tests_properties(install_completion PROPERTIES TIMEOUT 60 LABELS install)
  add_test(NAME package_deb
    COMMAND ${morvellan_install_dir}/package_test.sh ${PROJECT_BINARY_DIR}
      ${morvellan_scratch}/package ${PROJECT_VERSION} ${morvellan_gui})
  set_tests_properties(package_deb PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS package)
endif()
