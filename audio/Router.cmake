# The audio router: devices and their settings, the device families, the receiver of the capture
# announcements and the computer's output.
add_library(quellora_router STATIC
  ${CMAKE_CURRENT_LIST_DIR}/AudioController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AudioDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AudioReceiver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AudioSubsystem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LocalAudioDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LocalAudioRenderCallback.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LocalAudioSubsystem.cpp
)
target_include_directories(quellora_router PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(quellora_router PUBLIC quellora_capture quellora_log coreaudio foundation)
