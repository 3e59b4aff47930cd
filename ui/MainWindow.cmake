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

# The bookmark chooser and the main window.
pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)
add_library(quellora_ui_mainwindow STATIC
  ${CMAKE_CURRENT_LIST_DIR}/AutocompletingTextField.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BookmarkViewController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BookmarkWindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BookmarkWindowController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainWindowController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZVCoolWindow.cpp
)
target_include_directories(quellora_ui_mainwindow PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(quellora_ui_mainwindow PUBLIC quellora_ui_views quellora_ui_menus quellora_shell PRIVATE PkgConfig::IDN2)
target_link_libraries(quellora_ui INTERFACE quellora_ui_mainwindow)
