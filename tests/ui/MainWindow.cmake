quellora_add_test(ui_small_views_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/SmallViewsTest.cpp LIBS quellora_ui_views LABELS unit)
