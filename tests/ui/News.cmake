quellora_add_test(ui_news_test
  SOURCES NewsTest.cpp ${CMAKE_SOURCE_DIR}/tests/platform/foundation/url/TestHttpServer.cpp
  LIBS quellora_ui_news
  LABELS unit)
target_include_directories(ui_news_test PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/app)
target_compile_definitions(ui_news_test PRIVATE QUELLORA_RESOURCES_DIR="${CMAKE_SOURCE_DIR}/resources")

quellora_add_test(ui_news_browser_test
  SOURCES NewsBrowserTest.cpp ${CMAKE_SOURCE_DIR}/tests/app/ShellTestSupport.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/foundation/url/TestHttpServer.cpp
  LIBS quellora_ui_news quellora_shell
  LABELS integration)
target_include_directories(ui_news_browser_test PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/app)
add_dependencies(ui_news_browser_test quellora_helper bundle_resources)
