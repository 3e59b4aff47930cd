# The AirPlay encoder and RTP audio packets, with the stream's key set (and the speaker session's
# Apple-Challenge) from its configuration file.
set(AIRPLAY_STREAM_KEY_FILE ${CMAKE_CURRENT_SOURCE_DIR}/AirPlayStreamKey.conf)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${AIRPLAY_STREAM_KEY_FILE})
file(STRINGS ${AIRPLAY_STREAM_KEY_FILE} _airplay_key_lines REGEX "^[A-Za-z]+ = ")
foreach(_line ${_airplay_key_lines})
  string(REGEX MATCH "^([A-Za-z]+) = (.*)$" _ ${_line})
  set(_airplay_key_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
endforeach()
foreach(_name_length aesKey:22 aesIV:22 aesKeyEncrypted:342 appleChallenge:22)
  string(REPLACE ":" ";" _pair ${_name_length})
  list(GET _pair 0 _name)
  list(GET _pair 1 _length)
  string(LENGTH "${_airplay_key_${_name}}" _actual)
  if(NOT _actual EQUAL _length OR NOT "${_airplay_key_${_name}}" MATCHES "^[A-Za-z0-9+/]+$")
    message(FATAL_ERROR "${AIRPLAY_STREAM_KEY_FILE}: ${_name} must be ${_length} base64 characters without padding "
                        "(scripts/make-airplay-stream-key writes the file)")
  endif()
endforeach()
set(AIRPLAY_AES_KEY ${_airplay_key_aesKey})
set(AIRPLAY_AES_IV ${_airplay_key_aesIV})
set(AIRPLAY_AES_KEY_ENCRYPTED ${_airplay_key_aesKeyEncrypted})
set(AIRPLAY_APPLE_CHALLENGE ${_airplay_key_appleChallenge})
configure_file(AirPlayStreamKey.h.in ${CMAKE_CURRENT_BINARY_DIR}/generated/audio/AirPlayStreamKey.h @ONLY)

add_library(quellora_airplay_codec STATIC
  AirPlayEncoder.cpp
  AirPlayEncoderInputProc.cpp
  AirPlayPacket.cpp
)
target_include_directories(quellora_airplay_codec PUBLIC ${CMAKE_SOURCE_DIR} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_link_libraries(quellora_airplay_codec PUBLIC coreaudio foundation_core quellora_log quellora_app OpenSSL::Crypto)
