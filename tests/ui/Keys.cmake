# Media keys and global keyboard shortcuts.
quellora_add_test(ui_keys_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/MediaKeySystemTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KeyboardShortcutSystemTest.cpp
  LIBS quellora_ui_keys LABELS unit)
quellora_add_test(ui_keys_desktop_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/MediaKeySystemDesktopTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KeyboardShortcutSystemDesktopTest.cpp
  LIBS quellora_ui_keys quellora_test_desktop LABELS integration)
pkg_check_modules(UI_KEYS_TEST_GIO REQUIRED IMPORTED_TARGET gio-2.0)
target_link_libraries(ui_keys_desktop_test PRIVATE PkgConfig::UI_KEYS_TEST_GIO)
target_include_directories(ui_keys_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/app)

# The bundled program with the demo service, seen from the desktop's side.
quellora_add_test(ui_keys_end_to_end_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MediaKeysEndToEndTest.cpp ${CMAKE_SOURCE_DIR}/tests/app/ShellTestSupport.cpp
    ${CMAKE_SOURCE_DIR}/tests/cef/TestHttpServer.cpp ${CMAKE_SOURCE_DIR}/tests/cef/BrowserTestSupport.cpp
  LIBS quellora_shell quellora_test_desktop
  LABELS integration)
target_include_directories(ui_keys_end_to_end_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/app)
add_dependencies(ui_keys_end_to_end_test quellora_application quellora_helper bundle_resources)

quellora_add_benchmark(ui_keys_benchmark SOURCES ${CMAKE_CURRENT_LIST_DIR}/MediaKeyBenchmark.cpp
  LIBS quellora_ui_keys quellora_test_desktop)

# The recorder in a window on the display, then the recorded shortcuts from another window.
quellora_add_test(ui_shortcut_recorder_desktop_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShortcutRecorderDesktopTest.cpp
  LIBS quellora_ui_keys quellora_test_desktop quellora_test_session_bus LABELS integration)
