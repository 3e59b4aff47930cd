# The player menus (main menu's Controls and Go, dock menu, status item and its menu), the
# station item, the now-playing view and the speaker section with its volume views.
add_library(quellora_ui_menus STATIC
  ${CMAKE_CURRENT_LIST_DIR}/AirPlayButtonView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AudioDeviceMenuController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AudioDeviceViewController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DockIconMenuController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainMenuController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MasterVolumeSliderView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MenuControllerBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MusicStationMenuItem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NowPlayingViewController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RecentItemsMenuController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StatusItemMenuController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZVStatusItemController.cpp
)
target_include_directories(quellora_ui_menus PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(quellora_ui_menus PUBLIC quellora_app quellora_router quellora_ui_preferences appkit foundation)
target_link_libraries(quellora_ui INTERFACE quellora_ui_menus)

# Pictures of the menus for a person to look at (make render).
add_executable(quellora_menus_render ${CMAKE_CURRENT_LIST_DIR}/tools/MenusRender.cpp)
target_link_libraries(quellora_menus_render PRIVATE quellora_ui_menus)
add_dependencies(quellora_menus_render bundle_resources)
