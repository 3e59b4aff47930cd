/*
 * Builds command lines from ChromiumLaunchOptions and checks them as plain lists of strings,
 * without starting a browser. chromiumArguments gives the line of the main process,
 * appWindowArguments the line that opens one window on the same profile, and locateChromium the
 * program to run. The tests vary the headless, sandbox, window class and extra switch options,
 * because these decide which switches appear. The last test changes the process environment and
 * puts it back.
 */
#include "cef/ChromiumLaunch.h"

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

namespace cef {
namespace {

// Matches a whole argument, so a switch with a value is found only together with that exact value.
// Where a switch must be absent whatever its value, the tests search for its beginning instead.
bool has(const std::vector<std::string>& arguments, const std::string& argument) {
  return std::find(arguments.begin(), arguments.end(), argument) != arguments.end();
}

TEST(ChromiumLaunchTest, ArgumentsUseThePipeTheProfileAndOnlyRealSwitches) {
  ChromiumLaunchOptions options;
  options.executable = "/opt/chromium";
  options.userDataDir = "/tmp/profile";
  options.userAgent = userAgentForProduct("Chrome/32.77.34.5");
  options.headless = true;
  options.noSandbox = false;
  // Two switches that must pass, one word without dashes, and two that would set up debugging over
  // a network port although the pipe is in use.
  options.extraSwitches = {"--enable-npapi", "stray-argument", "--remote-debugging-port=9222",
                           "--remote-debugging-address=0.0.0.0", "--force-renderer-accessibility"};
  testing::internal::CaptureStderr();
  auto arguments = chromiumArguments(options);
  std::string log = testing::internal::GetCapturedStderr();

  EXPECT_EQ(arguments.front(), "/opt/chromium");
  EXPECT_EQ(arguments.back(), "about:blank");
  EXPECT_TRUE(has(arguments, "--remote-debugging-pipe"));
  EXPECT_TRUE(has(arguments, "--user-data-dir=/tmp/profile"));
  EXPECT_TRUE(has(arguments, "--headless"));
  EXPECT_TRUE(has(arguments, "--disable-blink-features=AutomationControlled"));
  EXPECT_FALSE(has(arguments, "--no-sandbox"));
  EXPECT_TRUE(has(arguments, "--user-agent=Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
                             "Chrome/32.77.34.5 Safari/537.36"));
  // The extra switches that pass keep the order in which they were given.
  auto npapi = std::find(arguments.begin(), arguments.end(), "--enable-npapi");
  auto accessibility = std::find(arguments.begin(), arguments.end(), "--force-renderer-accessibility");
  ASSERT_NE(npapi, arguments.end());
  EXPECT_LT(npapi, accessibility);
  EXPECT_FALSE(has(arguments, "stray-argument"));
  for (const auto& argument : arguments) EXPECT_EQ(argument.find("--remote-debugging-port"), std::string::npos);
  EXPECT_FALSE(has(arguments, "--remote-debugging-address=0.0.0.0"));
  // A dropped switch is named on stderr, so a user can see why it had no effect.
  EXPECT_NE(log.find("--remote-debugging-port=9222"), std::string::npos);
}

TEST(ChromiumLaunchTest, HeadfulAndRootVariants) {
  ChromiumLaunchOptions options;
  options.executable = "chromium";
  options.headless = false;
  options.noSandbox = true;
  auto arguments = chromiumArguments(options);
  EXPECT_FALSE(has(arguments, "--headless"));
  EXPECT_TRUE(has(arguments, "--no-sandbox"));
  // rfind with position 0 can match only at the start of the argument, so this rules out
  // --user-agent with whatever value. No user agent was set in the options, and Chromium then
  // keeps its own.
  for (const auto& argument : arguments) EXPECT_NE(argument.rfind("--user-agent", 0), 0u);
}

TEST(ChromiumLaunchTest, WithADisplayChromiumOpensNoWindowOfItsOwnAndEachBrowserGetsAnAppWindow) {
  ChromiumLaunchOptions options;
  options.executable = "/opt/chromium";
  options.userDataDir = "/tmp/profile";
  options.headless = false;
  options.noSandbox = true;
  options.windowClass = "Quellora";
  auto arguments = chromiumArguments(options);
  EXPECT_TRUE(has(arguments, "--class=Quellora"));
  // Without a startup window there is no first tab, so the line carries no page address either.
  EXPECT_TRUE(has(arguments, "--no-startup-window"));
  EXPECT_TRUE(has(arguments, "--test-type")) << "no warning bar over the page as root";
  EXPECT_FALSE(has(arguments, "about:blank"));
  EXPECT_TRUE(has(arguments, "--remote-debugging-pipe"));

  // Chromium hands a second launch with the same --user-data-dir to the instance already running
  // on that profile, so this line must repeat the folder of the main one. The whole list is
  // compared, order included.
  const auto window = appWindowArguments(options, "data:text/html,<title>t</title>");
  EXPECT_EQ(window, (std::vector<std::string>{"/opt/chromium", "--user-data-dir=/tmp/profile", "--class=Quellora",
                                              "--no-sandbox", "--test-type", "--app=data:text/html,<title>t</title>"}));
  // The debugging pipe belongs to the main process; the short-lived second launch has no
  // descriptors for it.
  for (const auto& argument : window) EXPECT_EQ(argument.find("--remote-debugging"), std::string::npos);

  // Headless, the class changes nothing: the first page is Chromium's blank tab, as before.
  options.headless = true;
  arguments = chromiumArguments(options);
  EXPECT_EQ(arguments.back(), "about:blank");
  EXPECT_FALSE(has(arguments, "--no-startup-window"));
  EXPECT_FALSE(has(arguments, "--class=Quellora"));
  EXPECT_FALSE(has(arguments, "--test-type"));
}

TEST(ChromiumLaunchTest, ChromiumsOwnMediaKeysAreOffAlsoBesideAGivenFeatureList) {
  ChromiumLaunchOptions options;
  options.executable = "chromium";
  auto arguments = chromiumArguments(options);
  EXPECT_TRUE(has(arguments, "--disable-features=HardwareMediaKeyHandling"));

  // Chromium keeps only the last --disable-features when the switch is repeated, so a second one
  // would cancel the first. The given list and the built-in entry must therefore be joined by a
  // comma into a single switch.
  options.extraSwitches = {"--disable-features=AudioServiceSandbox"};
  arguments = chromiumArguments(options);
  EXPECT_EQ(std::count_if(arguments.begin(), arguments.end(),
                          [](const std::string& a) { return a.rfind("--disable-features=", 0) == 0; }),
            1);
  EXPECT_TRUE(has(arguments, "--disable-features=AudioServiceSandbox,HardwareMediaKeyHandling"));
}

TEST(ChromiumLaunchTest, TheSettingWinsAndAMissingProgramIsExplained) {
  const char* saved = std::getenv("QUELLORA_CHROMIUM");
  // Copied before the first setenv, which may invalidate the pointer from getenv. Afterwards the
  // pointer serves only to tell whether the variable was set.
  std::string savedValue = saved ? saved : "";
  std::string error;
  ::setenv("QUELLORA_CHROMIUM", "/bin/true", 1);
  EXPECT_EQ(locateChromium(error).value_or(""), "/bin/true");
  ::setenv("QUELLORA_CHROMIUM", "/nonexistent/chromium", 1);
  // A setting that points nowhere is an error and not a reason to look for another Chromium. The
  // message must name the variable and mention installing.
  EXPECT_FALSE(locateChromium(error).has_value());
  EXPECT_NE(error.find("QUELLORA_CHROMIUM"), std::string::npos);
  EXPECT_NE(error.find("install"), std::string::npos);
  if (saved) {
    ::setenv("QUELLORA_CHROMIUM", savedValue.c_str(), 1);
  } else {
    ::unsetenv("QUELLORA_CHROMIUM");
  }
}

}  // namespace
}  // namespace cef
