# foundation_bundle: bundles, string tables, user defaults.
add_library(foundation_bundle STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Bundle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StringTable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UserDefaults.cpp)
target_link_libraries(foundation_bundle PUBLIC foundation_system foundation_core)
