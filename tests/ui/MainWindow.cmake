quellora_add_test(ui_small_views_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/SmallViewsTest.cpp LIBS quellora_ui_views LABELS unit)

quellora_add_test(ui_main_window_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MainWindowTest.cpp ${CMAKE_CURRENT_LIST_DIR}/BookmarkChooserTest.cpp
  LIBS quellora_ui_mainwindow
  LABELS unit)
add_dependencies(ui_main_window_test bundle_resources)

quellora_add_test(ui_main_window_integration_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MainWindowIntegrationTest.cpp ${CMAKE_SOURCE_DIR}/tests/app/ShellTestSupport.cpp
    ${CMAKE_SOURCE_DIR}/tests/cef/TestHttpServer.cpp
  LIBS quellora_ui_mainwindow
  LABELS integration)
add_dependencies(ui_main_window_integration_test quellora_helper bundle_resources)
