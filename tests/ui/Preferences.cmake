# The preferences window and its panes, and the application's side of the updater.
quellora_add_test(ui_preferences_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/PreferencesTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/platform/foundation/url/TestHttpServer.cpp
  LIBS quellora_ui_preferences LABELS unit)
target_include_directories(ui_preferences_test PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/app)
target_compile_definitions(ui_preferences_test PRIVATE QUELLORA_RESOURCES_DIR="${CMAKE_SOURCE_DIR}/resources")
