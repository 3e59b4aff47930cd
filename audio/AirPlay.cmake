# AirPlay speakers: the RTSP message layer (on its own, for its tests and fuzz target), and the
# speaker session and sender, which are part of the audio router (it makes the speakers' family).
add_library(quellora_airplay_rtsp STATIC ${CMAKE_CURRENT_LIST_DIR}/AirPlayRTSP.cpp)
target_include_directories(quellora_airplay_rtsp PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(quellora_airplay_rtsp PUBLIC quellora_app foundation)

# The router is defined by a later file of this folder: add to it once the folder is read.
cmake_language(DEFER CALL target_sources quellora_router PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AirPlayAudioDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AirPlayAudioSubsystem.cpp)
# The session's Apple-Challenge comes with the stream's key set (audio/AirPlayCodec.cmake).
cmake_language(DEFER CALL target_include_directories quellora_router PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
cmake_language(DEFER CALL target_link_libraries quellora_router PUBLIC
  quellora_airplay_rtsp quellora_airplay_codec quellora_service_browser bonjour sockets appkit)
