# The program's interface worked through AT-SPI on a private desktop.
quellora_add_test(desktop_accessibility_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DesktopAccessibilityTest.cpp ${CMAKE_SOURCE_DIR}/tests/app/ShellTestSupport.cpp
    ${CMAKE_SOURCE_DIR}/tests/cef/TestHttpServer.cpp
  LIBS quellora_shell quellora_ui_credentials quellora_test_desktop quellora_test_session_bus quellora_test_atspi
  LABELS integration)
target_compile_definitions(desktop_accessibility_test PRIVATE QUELLORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(desktop_accessibility_test quellora_application quellora_helper bundle_resources)
