# The small views and cells that the windows and menus are built from.
add_library(quellora_ui_views STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ZVButtonCell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZVContainerView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZVPopUpButtonCell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZVTextField.cpp
)
target_include_directories(quellora_ui_views PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(quellora_ui_views PUBLIC appkit foundation)
target_link_libraries(quellora_ui INTERFACE quellora_ui_views)
