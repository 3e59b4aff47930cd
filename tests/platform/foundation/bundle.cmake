add_executable(foundation_bundle_probe bundle/BundleProbe.cpp)
target_link_libraries(foundation_bundle_probe PRIVATE foundation_bundle)

quellora_add_test(foundation_bundle_tests
  SOURCES
    bundle/BundleTests.cpp
    bundle/StringTableTests.cpp
    bundle/UserDefaultsTests.cpp
  LIBS foundation_bundle
  LABELS unit)
target_compile_definitions(foundation_bundle_tests PRIVATE
  QUELLORA_BUNDLE_PROBE="$<TARGET_FILE:foundation_bundle_probe>")
add_dependencies(foundation_bundle_tests foundation_bundle_probe)
