# News: the launch check against the news service and the news window.
add_library(quellora_ui_news STATIC
  ${CMAKE_CURRENT_LIST_DIR}/BrowserWebViewBackend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NewsController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NewsWindowController.cpp
)
target_include_directories(quellora_ui_news PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(quellora_ui_news PUBLIC quellora_app appkit cef foundation)
target_link_libraries(quellora_ui INTERFACE quellora_ui_news)
