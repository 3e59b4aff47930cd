# foundation_system: files, paths, processes, process information, workspace.
add_library(foundation_system STATIC
  ${CMAKE_CURRENT_LIST_DIR}/FileManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Path.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Process.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProcessInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SessionBus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TextEncoding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Workspace.cpp)
target_link_libraries(foundation_system PUBLIC foundation_core Threads::Threads)
