quellora_add_fuzz_target(remote_line SOURCES ${CMAKE_CURRENT_LIST_DIR}/RemoteLineFuzzer.cpp LIBS quellora_ui_remote)
