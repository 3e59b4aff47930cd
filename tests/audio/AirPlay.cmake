# AirPlay speakers: the RTSP messages, the speaker session against a scripted speaker on loopback,
# and the sender's datagrams.
quellora_add_test(airplay_rtsp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AirPlayRTSPTest.cpp
  LIBS quellora_airplay_rtsp
  LABELS unit)

quellora_add_test(airplay_device_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AirPlayAudioDeviceTest.cpp
  LIBS quellora_router OpenSSL::Crypto
  LABELS unit)
target_compile_definitions(airplay_device_test PRIVATE
  QUELLORA_AIRPLAY_KEY_FILE="${CMAKE_SOURCE_DIR}/audio/AirPlayStreamKey.conf")

# Against real shairport-sync receivers on a private avahi-daemon (needs root).
quellora_add_test(airplay_shairport_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AirPlayShairportTest.cpp ${CMAKE_SOURCE_DIR}/tests/support/ShairportMetadata.cpp
  LIBS quellora_router quellora_test_avahi
  LABELS integration)
add_dependencies(airplay_shairport_test capture_tone_player)
target_compile_definitions(airplay_shairport_test PRIVATE
  QUELLORA_CAPTURE_TONE_PLAYER="$<TARGET_FILE:capture_tone_player>")

# The send loop's port test runs in a network namespace of its own (needs root).
quellora_add_test(airplay_datagram_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AirPlayAudioSubsystemTest.cpp
  LIBS quellora_router quellora_test_avahi
  LABELS unit)

quellora_add_benchmark(airplay_sender_benchmark
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AirPlaySenderBenchmark.cpp
  LIBS quellora_router quellora_airplay_codec sockets coreaudio_test_support)

# The speaker's output against the computer's own, measured against a real shairport-sync (needs root).
quellora_add_benchmark(airplay_offset_benchmark
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AirPlayOffsetBenchmark.cpp
  LIBS quellora_router quellora_test_avahi)
add_dependencies(airplay_offset_benchmark capture_tone_player)
target_compile_definitions(airplay_offset_benchmark PRIVATE
  QUELLORA_CAPTURE_TONE_PLAYER="$<TARGET_FILE:capture_tone_player>")
