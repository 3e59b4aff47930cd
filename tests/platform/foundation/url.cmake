quellora_add_test(foundation_url_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/url/UrlTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/url/UrlConnectionTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/url/TestHttpServer.cpp
  LIBS foundation_url
  LABELS unit)
