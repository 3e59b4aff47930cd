# The reachability-tested service browser over the Bonjour and socket stand-ins.
add_library(quellora_service_browser STATIC ${CMAKE_CURRENT_LIST_DIR}/ZVNetServiceBrowser.cpp)
target_include_directories(quellora_service_browser PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(quellora_service_browser PUBLIC bonjour sockets foundation_dispatch quellora_log)
