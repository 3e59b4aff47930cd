quellora_add_test(ui_menus_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MenusTest.cpp ${CMAKE_CURRENT_LIST_DIR}/SpeakerMenuTest.cpp
  LIBS quellora_ui_menus
  LABELS unit)
add_dependencies(ui_menus_test bundle_resources)

# The speaker section against a speaker found through multicast DNS.
quellora_add_test(ui_speaker_menu_refresh_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SpeakerMenuRefreshTest.cpp
  LIBS quellora_ui_menus quellora_test_avahi
  LABELS integration)
add_dependencies(ui_speaker_menu_refresh_test bundle_resources)
