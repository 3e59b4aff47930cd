quellora_add_test(ui_menus_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MenusTest.cpp ${CMAKE_CURRENT_LIST_DIR}/SpeakerMenuTest.cpp
  LIBS quellora_ui_menus
  LABELS unit)
add_dependencies(ui_menus_test bundle_resources)
