/*
 * Checks how a host name picks an adapter script from the per-user "System" and "User" folders,
 * and how the wrapped script reaches a page frame. The fixture makes a private bundle with a known
 * prefix and two empty folders. A test first writes adapter files there, then makes a locator and
 * asks it by host or by frame. Expected texts come from wrapped(), and recording frames keep what
 * they were asked to run, so scripts, script URLs and start lines can be compared as plain
 * vectors.
 */
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "FixtureBundle.h"
#include "MainBundleScope.h"
#include "RecordingFrame.h"
#include "app/ServiceAdapterLocator.h"

namespace quellora {
namespace {

using testing::FixtureBundle;
using testing::FrameFixture;
using testing::MainBundleScope;

// Spells the expected text out apart from the locator, so one changed blank fails the comparison.
// An empty adapter keeps its try block: wrapped("PREFIX", "") contains "try {  }" with two spaces.
std::string wrapped(const std::string& prefix, const std::string& adapter) {
  return "var Quellora = Quellora || new function (Host) {  " + prefix + "  try { " + adapter +
         " }  catch (e) { Host.log(e.toString()); }  _prepareForUse();}(__quellora__);";
}

class ServiceAdapterLocatorTest : public ::testing::Test {
 protected:
  ServiceAdapterLocatorTest() : _scope(_fixture) {
    _fixture.writeResource("__prefix.js", "PREFIX");
    // An ofstream does not create missing folders; without these two lines writeAdapter would
    // write nothing and report nothing.
    std::filesystem::create_directories(folder("System"));
    std::filesystem::create_directories(folder("User"));
  }
  std::filesystem::path folder(const std::string& name) const { return _fixture.perUserFolder() / name; }
  // Opening truncates, so a second call with the same name replaces the text. The temporary stream
  // closes at the end of the statement, which puts the text on disk before the locator looks.
  void writeAdapter(const std::string& folderName, const std::string& name, const std::string& text) const {
    std::ofstream(folder(folderName) / name) << text;
  }

  // Must stay declared before _scope, which is constructed from it: members are built in
  // declaration order and destroyed in reverse.
  FixtureBundle _fixture;
  MainBundleScope _scope;
};

TEST_F(ServiceAdapterLocatorTest, WrapperTextByteForByte) {
  writeAdapter("System", "example.js", "ADAPTER");
  ServiceAdapterLocator locator;
  EXPECT_EQ(locator.scriptForHost(std::string("music.example.com")), wrapped("PREFIX", "ADAPTER"));
  // An unknown host and no host give the same result, the prefix with an empty adapter, not an
  // absent script.
  EXPECT_EQ(locator.scriptForHost(std::string("elsewhere.org")), wrapped("PREFIX", ""));
  EXPECT_EQ(locator.scriptForHost(std::nullopt), wrapped("PREFIX", ""));
}

TEST_F(ServiceAdapterLocatorTest, IndexKeysAndWhichFilesCount) {
  // One file answers to two keys here, "my-radio" and, with the hyphen dropped, "myradio".
  writeAdapter("System", "my-radio.js", "MYRADIO");
  writeAdapter("System", "shared.js", "SYSTEM");
  writeAdapter("User", "shared.js", "USER");
  // A leading underscore, another extension and an upper-case extension each keep a file from
  // being found. Asking below for both "hidden" and "_hidden" shows that the underscore is not
  // merely stripped.
  writeAdapter("User", "_hidden.js", "HIDDEN");
  writeAdapter("User", "other.txt", "TXT");
  writeAdapter("User", "upper.JS", "UPPER");
  writeAdapter("User", "Capital.js", "CAPITAL");
  ServiceAdapterLocator locator;
  const auto adapterFor = [&](const char* host) { return locator.scriptForHost(std::string(host)); };

  EXPECT_EQ(adapterFor("www.myradio.fm"), wrapped("PREFIX", "MYRADIO"));   // compact key
  EXPECT_EQ(adapterFor("my-radio.example"), wrapped("PREFIX", "MYRADIO"));  // base key
  EXPECT_EQ(adapterFor("shared.example"), wrapped("PREFIX", "USER"));      // "User" over "System"
  EXPECT_EQ(adapterFor("hidden.example"), wrapped("PREFIX", ""));
  EXPECT_EQ(adapterFor("_hidden.example"), wrapped("PREFIX", ""));
  EXPECT_EQ(adapterFor("other.example"), wrapped("PREFIX", ""));
  EXPECT_EQ(adapterFor("upper.example"), wrapped("PREFIX", ""));
  EXPECT_EQ(adapterFor("capital.example"), wrapped("PREFIX", ""));  // hosts are lower case, keys are not
}

TEST_F(ServiceAdapterLocatorTest, LongestMatchingKeyIsChosen) {
  writeAdapter("System", "radio.js", "RADIO");
  writeAdapter("System", "myradio.js", "MYRADIO");
  ServiceAdapterLocator locator;
  // Both "radio" and "myradio" occur in this host, and the seven-letter key beats the five-letter
  // one. Both files lie in "System", so the folder order cannot decide the result.
  EXPECT_EQ(locator.scriptForHost(std::string("listen.myradio.com")), wrapped("PREFIX", "MYRADIO"));
  EXPECT_EQ(locator.scriptForHost(std::string("radio.com")), wrapped("PREFIX", "RADIO"));
}

TEST_F(ServiceAdapterLocatorTest, AdapterIsReadOncePerChangeOfHost) {
  writeAdapter("System", "example.js", "FIRST");
  ServiceAdapterLocator locator;
  // The host's upper-case letters still lead to example.js, and the lower-case spelling used below
  // counts as the same host.
  FrameFixture page("https://music.EXAMPLE.com/one", true);
  locator.prepareAdapterForFrame(*page.handle());
  ASSERT_EQ(locator.adapterScript(), wrapped("PREFIX", "FIRST"));

  // The file changes on disk while the host stays the same, so the text already prepared must be
  // kept.
  writeAdapter("System", "example.js", "SECOND");
  FrameFixture samePage("https://music.example.com/two", true);
  locator.prepareAdapterForFrame(*samePage.handle());
  EXPECT_EQ(locator.adapterScript(), wrapped("PREFIX", "FIRST"));

  FrameFixture otherHost("https://other.org/", true);
  locator.prepareAdapterForFrame(*otherHost.handle());
  EXPECT_EQ(locator.adapterScript(), wrapped("PREFIX", ""));
  // Going to another host and back forces a new read, which now finds "SECOND".
  locator.prepareAdapterForFrame(*samePage.handle());
  EXPECT_EQ(locator.adapterScript(), wrapped("PREFIX", "SECOND"));
}

TEST_F(ServiceAdapterLocatorTest, NoHostAtFirstPreparesNothing) {
  ServiceAdapterLocator locator;
  // A data: address has no host. Unlike scriptForHost(std::nullopt), preparing from such a frame
  // leaves no script at all, and running it then sends nothing to the frame.
  FrameFixture blank("data:text/html,x", true);
  locator.prepareAdapterForFrame(*blank.handle());
  EXPECT_EQ(locator.adapterScript(), std::nullopt);
  locator.runAdapterScriptInFrame(*blank.handle());
  EXPECT_TRUE(blank.frame->scripts.empty());
}

TEST_F(ServiceAdapterLocatorTest, ScriptsAndCallsRunInTheFrameAsFromAboutBlank) {
  writeAdapter("System", "example.js", "ADAPTER");
  ServiceAdapterLocator locator;
  FrameFixture page("https://example.com/", true);
  FrameFixture child("https://ads.other.net/", false);
  locator.prepareAdapterForFrame(*page.handle());
  // The child frame has a host of its own but receives the script prepared for the main page.
  locator.runAdapterScriptInFrame(*child.handle());
  // An absent argument becomes an empty string literal in the call, not a call without arguments.
  locator.callAdapterFunctionArgumentFrame("publishService", std::nullopt, *page.handle());
  locator.callAdapterFunctionArgumentFrame("checkCapability", std::string("playPause"), *page.handle());

  EXPECT_EQ(child.frame->scripts, (std::vector<std::string>{wrapped("PREFIX", "ADAPTER")}));
  EXPECT_EQ(page.frame->scripts,
            (std::vector<std::string>{"Quellora.publishService('');", "Quellora.checkCapability('playPause');"}));
  EXPECT_EQ(page.frame->scriptUrls, (std::vector<std::string>{"about:blank", "about:blank"}));
  EXPECT_EQ(page.frame->startLines, (std::vector<int>{0, 0}));
}

TEST_F(ServiceAdapterLocatorTest, AnArgumentCannotEndTheCallsStringEarly) {
  ServiceAdapterLocator locator;
  FrameFixture page("https://example.com/", true);
  locator.callAdapterFunctionArgumentFrame("checkCapability", std::string("a');evil('\\"), *page.handle());
  EXPECT_EQ(page.frame->scripts, (std::vector<std::string>{"Quellora.checkCapability('a\\');evil(\\'\\\\');"}));
}

}  // namespace
}  // namespace quellora
