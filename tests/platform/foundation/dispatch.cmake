# Tests and benchmark of foundation_dispatch. The child program is the second process of the
# distributed-notification tests.
set(_dispatch_tests ${CMAKE_CURRENT_LIST_DIR}/dispatch)
add_executable(foundation_dispatch_child ${_dispatch_tests}/NotificationChild.cpp)
target_link_libraries(foundation_dispatch_child PRIVATE foundation_dispatch)

add_library(foundation_dispatch_test_support STATIC ${_dispatch_tests}/ChildProcess.cpp)
target_include_directories(foundation_dispatch_test_support PUBLIC ${_dispatch_tests})
target_compile_definitions(foundation_dispatch_test_support
  PRIVATE QUELLORA_DISPATCH_CHILD="$<TARGET_FILE:foundation_dispatch_child>")
add_dependencies(foundation_dispatch_test_support foundation_dispatch_child)

quellora_add_test(foundation_dispatch_tests
  SOURCES
    ${_dispatch_tests}/DispatchQueueTest.cpp
    ${_dispatch_tests}/DescriptorSourceTest.cpp
    ${_dispatch_tests}/NotificationCenterTest.cpp
    ${_dispatch_tests}/DistributedNotificationCenterTest.cpp
  LIBS foundation_dispatch foundation_dispatch_test_support
  LABELS unit)

quellora_add_benchmark(foundation_dispatch_bench
  SOURCES ${_dispatch_tests}/DispatchBenchmark.cpp
  LIBS foundation_dispatch foundation_dispatch_test_support)
