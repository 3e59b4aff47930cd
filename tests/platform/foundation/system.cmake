add_executable(foundation_system_argument_probe system/ArgumentProbe.cpp)
add_executable(foundation_system_atomic_writer system/AtomicWriter.cpp)
target_link_libraries(foundation_system_atomic_writer PRIVATE foundation_system)

quellora_add_test(foundation_system_tests
  SOURCES
    system/FileManagerTests.cpp
    system/PathTests.cpp
    system/ProcessInfoTests.cpp
    system/ProcessTests.cpp
    system/WorkspaceTests.cpp
  LIBS foundation_system
  LABELS unit)
target_compile_definitions(foundation_system_tests PRIVATE
  QUELLORA_ARGUMENT_PROBE="$<TARGET_FILE:foundation_system_argument_probe>"
  QUELLORA_ATOMIC_WRITER="$<TARGET_FILE:foundation_system_atomic_writer>")
add_dependencies(foundation_system_tests foundation_system_argument_probe foundation_system_atomic_writer)
