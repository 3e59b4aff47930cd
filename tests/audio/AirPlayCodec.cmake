# The AirPlay encoder and RTP audio packets; libavcodec checks the packets (its decoder) and sets the
# benchmark's baseline (its encoder).
quellora_add_test(airplay_codec_test
  SOURCES AirPlayEncoderTest.cpp AirPlayPacketTest.cpp
  LIBS quellora_airplay_codec coreaudio_test_support alac_test_support
  LABELS unit)

# The stored wrapped key against the receiver's private key.
quellora_add_test(airplay_stream_key_test
  SOURCES AirPlayStreamKeyTest.cpp
  LIBS quellora_airplay_codec
  LABELS integration)

quellora_add_benchmark(airplay_codec_benchmark
  SOURCES AirPlayCodecBenchmark.cpp
  LIBS quellora_airplay_codec coreaudio_test_support alac_test_support)
