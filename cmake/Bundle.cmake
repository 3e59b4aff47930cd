# Lays out Quellora.app in the build tree: Info.plist generated from the build's version, and the
# contents of resources/ copied into Contents/Resources at every build.
set(QUELLORA_BUNDLE_IDENTIFIER "com.orvexa.Quellora" CACHE STRING "Bundle identifier")
set(QUELLORA_NEWS_URL "http://127.0.0.1:8765/news" CACHE STRING "News service address (Info.plist NewsURL)")
set(QUELLORA_FEEDBACK_URL "http://127.0.0.1:8765/post.php" CACHE STRING "Log upload endpoint (Info.plist FeedbackURL)")
set(QUELLORA_CRASH_REPORTING_IDENTIFIER "7f3c2e9a41b84d06a5e1c0d2b9f86a13" CACHE STRING "Crash-reporting service identifier, 32 hexadecimal digits (Info.plist CrashReportingIdentifier)")
set(QUELLORA_UPDATE_FEED_URL "http://127.0.0.1:8765/appcast.xml" CACHE STRING "Update feed (Info.plist UpdateFeedURL)")
set(QUELLORA_CRASH_REPORT_URL "http://127.0.0.1:8765/crashes" CACHE STRING "Crash report service (Info.plist CrashReportURL)")
set(QUELLORA_HELP_URL "https://quellora.orvexa.com/help/" CACHE STRING "Help page address (Info.plist HelpURL)")

configure_file(${CMAKE_SOURCE_DIR}/cmake/Info.plist.in ${QUELLORA_CONTENTS_DIR}/Info.plist @ONLY)
file(MAKE_DIRECTORY ${QUELLORA_CONTENTS_DIR}/MacOS ${QUELLORA_RESOURCES_DIR})

file(GLOB_RECURSE QUELLORA_RESOURCE_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/*)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/bundle_resources.stamp
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/resources ${QUELLORA_RESOURCES_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/bundle_resources.stamp
  DEPENDS ${QUELLORA_RESOURCE_FILES}
  COMMENT "Copying bundle resources")
add_custom_target(bundle_resources ALL DEPENDS ${CMAKE_BINARY_DIR}/bundle_resources.stamp)
