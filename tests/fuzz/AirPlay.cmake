# The AirPlay sender's readers of what speakers send.
quellora_add_fuzz_target(airplay_answer SOURCES AirPlayAnswerFuzzer.cpp LIBS quellora_airplay_rtsp)
quellora_add_fuzz_target(airplay_datagram SOURCES AirPlayDatagramFuzzer.cpp LIBS quellora_router)
