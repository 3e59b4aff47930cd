/*
 * Compares ProcessInfo with sources that can be checked independently: written os-release files,
 * chosen locale variables, the kernel's entries under /proc and getpid. The version and language
 * tests run tables of inputs, setting up a file or the environment anew for each row. Nothing is
 * passed to the language lookup, so it depends on the variables set just before the call.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "TemporaryHome.h"
#include "foundation/FileManager.h"
#include "foundation/ProcessInfo.h"

namespace foundation {
namespace {

using testing::ScopedEnvironment;
using testing::TemporaryHome;

struct OsReleaseCase {
  const char* name;
  const char* text;
  std::optional<std::string> version;
};

TEST(ProcessInfoTest, ReadsTheVersionFromAnOsReleaseFile) {
  TemporaryHome home;
  // VERSION_ID wins over PRETTY_NAME wherever it stands in the file, but an empty one counts as
  // absent. With neither key there is no version, and NAME is not used instead.
  const OsReleaseCase cases[] = {
      {"quoted", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "12"},
      {"unquoted, after pretty name", "PRETTY_NAME=Fedora\nVERSION_ID=39\n", "39"},
      {"single quotes, blanks", "  VERSION_ID='22.04'  \n", "22.04"},
      {"no version: pretty name", "# rolling release\nNAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux trixie/sid\"\n",
       "Debian GNU/Linux trixie/sid"},
      {"escapes in double quotes", "PRETTY_NAME=\"Say \\\"hi\\\" \\$5\"\n", "Say \"hi\" $5"},
      {"empty version: pretty name", "VERSION_ID=\nPRETTY_NAME=X\n", "X"},
      {"commented out", "#VERSION_ID=1\nNAME=Nothing\n", std::nullopt},
      {"CRLF line ends", "VERSION_ID=\"7\"\r\n", "7"},
  };
  for (const OsReleaseCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = home / "os-release";
    // The stream is a temporary, so the file is truncated, written and closed before the next line
    // reads it.
    std::ofstream(path, std::ios::trunc) << c.text;
    EXPECT_EQ(ProcessInfo::operatingSystemVersion(path), c.version);
  }
  EXPECT_EQ(ProcessInfo::operatingSystemVersion(home / "missing"), std::nullopt);
}

struct LanguageCase {
  std::optional<std::string> language, all, messages, lang;
  std::vector<std::string> expected;
};

TEST(ProcessInfoTest, PreferredLanguagesFromTheLocaleSettings) {
  // LANGUAGE comes first, then LC_ALL, LC_MESSAGES and LANG, with empty values skipped. Regions
  // and encodings are cut off and duplicates dropped: "sv:de_AT:de:en" becomes sv, de, en. "POSIX"
  // in LC_ALL gives "en" without falling through to "de_DE" in LANG.
  const LanguageCase cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "de_DE.UTF-8", {"de"}},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"en"}},
      {std::nullopt, std::nullopt, std::nullopt, "C", {"en"}},
      {std::nullopt, "POSIX", std::nullopt, "de_DE", {"en"}},
      {std::nullopt, std::nullopt, "C.UTF-8", std::nullopt, {"en"}},
      {std::nullopt, "fr_CA.UTF-8", "de_DE.UTF-8", "es_ES", {"fr"}},
      {std::nullopt, "", "pt_BR.UTF-8@euro", "es_ES", {"pt"}},
      {"sv:de_AT:de:en", "fr_FR.UTF-8", std::nullopt, std::nullopt, {"sv", "de", "en"}},
      {"", std::nullopt, std::nullopt, "ja_JP.UTF-8", {"ja"}},
  };
  for (const LanguageCase& c : cases) {
    ScopedEnvironment environment;
    const std::pair<const char*, const std::optional<std::string>*> settings[] = {
        {"LANGUAGE", &c.language}, {"LC_ALL", &c.all}, {"LC_MESSAGES", &c.messages}, {"LANG", &c.lang}};
    std::string trace;
    for (const auto& [name, value] : settings) {
      // Variables without a value are unset explicitly, or the locale of the machine running the
      // tests would leak into the result.
      if (*value) environment.set(name, **value), trace += std::string(name) + "=" + **value + " ";
      else environment.unset(name);
    }
    SCOPED_TRACE(trace);
    EXPECT_EQ(ProcessInfo::preferredLanguages(), c.expected);
  }
}

TEST(ProcessInfoTest, UptimeIsTheMonotonicClockSinceBoot) {
  std::ifstream uptimeFile("/proc/uptime");
  double kernelUptime = 0;
  ASSERT_TRUE(uptimeFile >> kernelUptime);
  const double first = ProcessInfo::systemUptime();
  // /proc/uptime counts suspended time as well; on a machine that never slept the two agree.
  EXPECT_LE(first, kernelUptime + 1.0);
  // Together with the upper limit, which allows a second for the time between the two readings,
  // this bounds the value without demanding equality.
  EXPECT_GT(first, 0.0);
  const double second = ProcessInfo::systemUptime();
  EXPECT_GE(second, first);
}

TEST(ProcessInfoTest, IdentityOfTheProcessAndTheMachine) {
  EXPECT_EQ(ProcessInfo::processIdentifier(), static_cast<int>(::getpid()));
  // The expected name is that of the test executable, so renaming the build target breaks this
  // check.
  EXPECT_EQ(ProcessInfo::processName(), "foundation_system_tests");

  std::ifstream kernelName("/proc/sys/kernel/hostname");
  std::string expectedHost;
  // getline drops the line end that the kernel puts after the name.
  ASSERT_TRUE(std::getline(kernelName, expectedHost));
  EXPECT_EQ(ProcessInfo::hostName(), expectedHost);

  ScopedEnvironment environment;
  environment.set("QUELLORA_TEST_SETTING", "a value");
  environment.unset("QUELLORA_TEST_UNSET");
  EXPECT_EQ(ProcessInfo::environmentVariable("QUELLORA_TEST_SETTING"), "a value");
  EXPECT_EQ(ProcessInfo::environmentVariable("QUELLORA_TEST_UNSET"), std::nullopt);
}

}  // namespace
}  // namespace foundation
