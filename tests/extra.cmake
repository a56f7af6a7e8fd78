# Window tests: built when the window is (Qt 6 Widgets found), run on Qt's offscreen platform.
if(TARGET morvellan_form)
  # The window's library carries Qt resources (its translations, its icon), whose objects
  # name Qt's targets; they are known here only once Qt is found here too.
  find_package(Qt6 QUIET COMPONENTS Widgets)
  file(GLOB app_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/*.cpp)
  add_executable(app_tests ${app_test_sources})
  target_include_directories(app_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(app_tests PRIVATE morvellan_form GTest::gtest GTest::gmock)
  target_compile_definitions(app_tests PRIVATE
    MORVELLAN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    MORVELLAN_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
  gtest_discover_tests(app_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()

# Command-line tests: the built morvellan-cli run as a process.
if(TARGET morvellan-cli)
  morvellan_test_program(cli_tests cli)
  target_compile_definitions(cli_tests PRIVATE MORVELLAN_CLI="$<TARGET_FILE:morvellan-cli>")
  add_dependencies(cli_tests morvellan-cli)
endif()

# The window's language as the program picks it from the environment at start: English for
# other languages, the Chinese texts for Chinese and for the C locale.
if(TARGET app_tests)
  foreach(case "en_US.UTF-8=en" "zh_CN.UTF-8=zh" "C.UTF-8=zh" "de_DE.UTF-8=en")
    string(REPLACE "=" ";" parts "${case}")
    list(GET parts 0 lang)
    list(GET parts 1 texts)
    add_test(NAME "app_language_${lang}"
      COMMAND app_tests --gtest_filter=LanguageTest.TheSystemLocaleChoosesTheTexts)
    set_tests_properties("app_language_${lang}" PROPERTIES TIMEOUT 120 ENVIRONMENT
      "QT_QPA_PLATFORM=offscreen;LANG=${lang};LC_ALL=;LC_MESSAGES=;LANGUAGE=;MORVELLAN_EXPECT_TEXTS=${texts}")
  endforeach()
endif()

# Installation, the desktop files and the Debian package.
include(${CMAKE_CURRENT_LIST_DIR}/install/install.cmake)
