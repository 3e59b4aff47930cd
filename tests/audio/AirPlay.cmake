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
