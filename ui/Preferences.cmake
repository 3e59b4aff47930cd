# The preferences window with its General, Shortcuts and Update panes (interface files
# resources/GeneralPreferences.json, KeyboardPreferences.json, UpdatePreferences.json), and the
# application's side of the software updater.
add_library(quellora_ui_preferences STATIC
  ${CMAKE_CURRENT_LIST_DIR}/GeneralPreferencesController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KeyboardPreferencesViewController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PreferencesWindowController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UpdatePreferencesViewController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UpdateSystem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZVPreferencesWindowController.cpp)
target_include_directories(quellora_ui_preferences PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(quellora_ui_preferences PUBLIC quellora_app quellora_ui_keys updates crashkit appkit foundation)
target_link_libraries(quellora_ui INTERFACE quellora_ui_preferences)
