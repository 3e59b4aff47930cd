# foundation_url: URLs and URL loading, both on libcurl.
add_library(foundation_url STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Url.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UrlConnection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UrlRequest.cpp)
target_include_directories(foundation_url PUBLIC ${CMAKE_SOURCE_DIR}/platform)
target_link_libraries(foundation_url PUBLIC foundation_core foundation_dispatch CURL::libcurl Threads::Threads)
