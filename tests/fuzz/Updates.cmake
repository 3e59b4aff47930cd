# The update feed parser.
quellora_add_fuzz_target(update_feed SOURCES UpdateFeedFuzzer.cpp LIBS updates)
