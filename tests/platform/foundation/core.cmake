quellora_add_test(foundation_core_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/core/FormatTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/core/ObjectTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/core/StringReadingTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/core/SystemLogTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/core/ThreadTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/core/ValueTest.cpp
  LIBS foundation_core
  LABELS unit)
