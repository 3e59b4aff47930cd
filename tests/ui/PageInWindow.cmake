quellora_add_test(ui_page_in_window_desktop_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PageInWindowDesktopTest.cpp ${CMAKE_SOURCE_DIR}/tests/app/ShellTestSupport.cpp
    ${CMAKE_SOURCE_DIR}/tests/cef/TestHttpServer.cpp
  LIBS quellora_ui_mainwindow quellora_ui_news quellora_test_desktop quellora_test_session_bus
  LABELS integration
  # Placing Chromium's window waits on the window manager's moves: alone, not among Chromium-heavy tests.
  SERIAL PageInWindowTest.* ShiftAtLaunchTest.* ProgramPageInWindowTest.*)
add_dependencies(ui_page_in_window_desktop_test quellora_application quellora_helper bundle_resources)
