# The device-password prompt (its window is resources/CredentialsWindow.json).
add_library(quellora_ui_credentials STATIC ${CMAKE_CURRENT_LIST_DIR}/CredentialsWindowController.cpp)
target_include_directories(quellora_ui_credentials PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(quellora_ui_credentials PUBLIC quellora_app keychain foundation appkit)
target_link_libraries(quellora_ui INTERFACE quellora_ui_credentials)
