/*
 * Checks how a version is extracted from a browser's printed output, and that asking a program for
 * it returns within bounded time.
 */
#include "cef/ChromiumVersion.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TemporaryHome.h"

namespace cef {
namespace {

// The number must stand alone as a word, so a "-dirty" suffix rejects it, and a match on the
// second line does not count.
TEST(ChromiumVersionTest, TheVersionIsTheFirstFourPartNumberOfTheFirstLine) {
  struct Case {
    const char* output;
    const char* version;
  } cases[] = {
      {"Chromium 156.0.8078.159 \n", "156.0.8078.159"},
      {"Chromium 156.0.8078.159 built on Debian GNU/Linux 12 (bookworm)\n", "156.0.8078.159"},
      {"Google Chrome 120.0.6099.109 unknown\n", "120.0.6099.109"},
      {"Chromium 2 beta\n", ""},
      {"false (GNU coreutils) 9.1\n", ""},
      {"Chromium 156.0..159\n", ""},
      {"[1:1:ERROR] no display\nChromium 156.0.8078.159\n", ""},
      {"Chromium 156.0.8078.159-dirty\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(versionFromVersionOutput(c.output), c.version) << c.output;
}

TEST(ChromiumVersionTest, AProgramThatSaysNothingHangsOrIsMissingGivesNoVersionInTime) {
  foundation::testing::TemporaryHome home;
  const std::string hanging = home / "hanging-chromium";
  // The temporary stream closes at the end of this statement, so the script is complete and no
  // longer open for writing when it is run.
  std::ofstream(hanging) << "#!/bin/sh\nsleep 30\n";
  std::filesystem::permissions(hanging, std::filesystem::perms::owner_all);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(chromiumVersion("/bin/false", std::chrono::seconds(5)), "");
  EXPECT_EQ(chromiumVersion("/nonexistent/chromium", std::chrono::seconds(5)), "");
  EXPECT_EQ(chromiumVersion(hanging, std::chrono::milliseconds(300)), "");
  // Four seconds is below the five allowed to each of the first two calls, so neither may use up
  // its limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
}

}  // namespace
}  // namespace cef
