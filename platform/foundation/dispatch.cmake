# foundation_dispatch: run loops, dispatch queues, timers, descriptor sources, notification centres,
# on Asio event loops (Debian's standalone, header-only Asio).
add_library(foundation_dispatch STATIC
  ${CMAKE_CURRENT_LIST_DIR}/RunLoop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DispatchQueue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DescriptorSource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NotificationCenter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DistributedNotificationCenter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NotificationDatagram.cpp)
target_include_directories(foundation_dispatch PUBLIC ${CMAKE_SOURCE_DIR}/platform)
# Everyone who includes <asio.hpp> next to these headers must see the same configuration.
target_compile_definitions(foundation_dispatch PUBLIC ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(foundation_dispatch PUBLIC foundation_core Threads::Threads)
