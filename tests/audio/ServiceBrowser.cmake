# The reachability-tested service browser against real listeners behind services on a private
# avahi-daemon (needs root).
quellora_add_test(service_browser_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZVNetServiceBrowserTest.cpp
  LIBS quellora_service_browser quellora_test_avahi
  LABELS integration)
