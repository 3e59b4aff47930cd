# The audio router's tests.
quellora_add_test(audio_router_test
  SOURCES AudioDeviceTest.cpp AudioControllerTest.cpp LocalAudioRenderTest.cpp
  LIBS quellora_router
  LABELS unit)

# Interposes the allocation functions: a binary of its own.
quellora_add_test(local_render_allocation_test
  SOURCES LocalRenderAllocationTest.cpp
  LIBS quellora_router quellora_test_allocations
  LABELS unit)

quellora_add_benchmark(local_render_benchmark SOURCES LocalRenderBenchmark.cpp LIBS quellora_router)
