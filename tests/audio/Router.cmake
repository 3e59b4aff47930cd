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

# Capturing processes for the cross-process test.
add_executable(capture_tone_player CaptureTonePlayer.cpp)
target_link_libraries(capture_tone_player PRIVATE quellora_capture)
quellora_add_test(audio_router_end_to_end_test
  SOURCES RouterEndToEndTest.cpp
  LIBS quellora_router
  LABELS unit)
add_dependencies(audio_router_end_to_end_test capture_tone_player)
target_compile_definitions(audio_router_end_to_end_test PRIVATE
  QUELLORA_CAPTURE_TONE_PLAYER="$<TARGET_FILE:capture_tone_player>")

# PortAudio reads ALSA's configuration once per process: a binary of its own.
quellora_add_test(local_output_portaudio_test
  SOURCES LocalOutputPortAudioTest.cpp
  LIBS quellora_router
  LABELS integration)

# The demo service's page in real Chromium, heard by the router.
quellora_add_test(audio_router_chromium_test
  SOURCES RouterChromiumTest.cpp ../cef/BrowserTestSupport.cpp ../cef/TestHttpServer.cpp
  LIBS quellora_router cef coreaudio_test_support
  LABELS integration)
add_dependencies(audio_router_chromium_test cef_test_render_host quellora_alsa_pcm)
# The browser tests' support starts the render host from the test's own folder.
add_custom_command(TARGET audio_router_chromium_test POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:cef_test_render_host>
          ${CMAKE_CURRENT_BINARY_DIR}/cef_test_render_host)

# Installs the capture in the test process: a binary of its own.
quellora_add_test(audio_router_own_capture_test SOURCES RouterOwnCaptureTest.cpp LIBS quellora_router LABELS unit)
