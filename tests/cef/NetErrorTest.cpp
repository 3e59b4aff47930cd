/*
 * Checks the translation of Chromium's error texts into its numbers, and the decision whether a
 * URL's scheme belongs to the browser.
 */
#include "cef/NetError.h"

#include <gtest/gtest.h>

namespace cef {
namespace {

TEST(NetErrorTest, NamesMapToChromiumNumbers) {
  struct Case {
    const char* text;
    int code;
    const char* name;
  } cases[] = {
      {"net::ERR_ABORTED", -3, "ERR_ABORTED"},
      {"net::ERR_CONNECTION_REFUSED", -102, "ERR_CONNECTION_REFUSED"},
      {"net::ERR_NAME_NOT_RESOLVED", -105, "ERR_NAME_NOT_RESOLVED"},
      {"net::ERR_UNKNOWN_URL_SCHEME", -302, "ERR_UNKNOWN_URL_SCHEME"},
      {"net::ERR_UNSAFE_PORT", -312, "ERR_UNSAFE_PORT"},
      {"ERR_CONNECTION_RESET", -101, "ERR_CONNECTION_RESET"},
      {"net::ERR_SOMETHING_NEW", -2, "ERR_SOMETHING_NEW"},
      {"", -2, "ERR_FAILED"},
  };
  for (const auto& c : cases) {
    // The "net::" prefix is optional and is removed. An unknown name keeps its text but gets -2,
    // the number of ERR_FAILED, which also stands for an empty text.
    NetError error = netErrorFromText(c.text);
    EXPECT_EQ(error.code, c.code) << c.text;
    EXPECT_EQ(error.text, c.name) << c.text;
  }
}

TEST(NetErrorTest, BrowserSchemesAreKnownAndOthersGoToTheDesktop) {
  EXPECT_TRUE(isBrowserScheme("http://127.0.0.1/"));
  // Schemes are compared without regard to case.
  EXPECT_TRUE(isBrowserScheme("HTTPS://example.org"));
  EXPECT_TRUE(isBrowserScheme("about:blank"));
  EXPECT_TRUE(isBrowserScheme("data:text/html,x"));
  EXPECT_FALSE(isBrowserScheme("spotify:track:1"));
  EXPECT_FALSE(isBrowserScheme("qzx://hello"));
  // Without a colon, or with nothing before it, there is no scheme to recognise, so the answer is
  // false.
  EXPECT_FALSE(isBrowserScheme("no-scheme-here"));
  EXPECT_FALSE(isBrowserScheme(":empty"));
}

}  // namespace
}  // namespace cef
