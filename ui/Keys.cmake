# Media keys and global keyboard shortcuts.
add_library(quellora_ui_keys STATIC
  ${CMAKE_CURRENT_LIST_DIR}/KeyboardShortcutSystem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MediaKeySystem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZVShortcut.cpp)
target_include_directories(quellora_ui_keys PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(quellora_ui_keys PUBLIC quellora_app hotkeys appkit foundation)
target_link_libraries(quellora_ui INTERFACE quellora_ui_keys)
