# Values, property lists, JSON, text readings, formatting, the system log, the object model and
# the program's threads.
add_library(foundation_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Object.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StringReading.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SystemLog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Thread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Value.cpp)
# "foundation/Value.h" from anywhere; the headers include each other by their own names.
target_include_directories(foundation_core PUBLIC ${CMAKE_SOURCE_DIR}/platform ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(foundation_core
  PUBLIC Threads::Threads
  PRIVATE PkgConfig::PLIST nlohmann_json::nlohmann_json)
