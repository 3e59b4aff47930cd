// Start-up pieces that need no browser: the Flash switch, the browser's argument vector, the
// application-class patches and the first step of the quit road.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FixtureBundle.h"
#include "app/CefApplicationMain.h"
#include "app/FlashPluginSearch.h"
#include "app/Logging.h"
#include "app/ZVWebView.h"
#include "appkit/Application.h"
#include "appkit/ApplicationClass.h"
#include "appkit/Event.h"
#include "foundation/Bundle.h"
#include "foundation/DispatchQueue.h"
#include "foundation/RunLoop.h"
#include "foundation/Value.h"
#include "appkit/InterfaceFile.h"
#include "appkit/Menu.h"
#include "app/AppController.h"

namespace quellora {
namespace {

using FlashPlugins = std::vector<std::string>;

struct FlashCase {
  const char* name;
  FlashPlugins installed;
  std::optional<FlashPluginSearch::ChromeBundle> chrome;
  std::string expectedSwitch;
  std::string expectedLoggedPath;  // empty: no log line
  bool chromeLookedAt;
};

void PrintTo(const FlashCase& c, std::ostream* out) { *out << c.name; }

// One bundle and per-user folder for the suite: the log file opens once per process.
class FlashPluginSearchTest : public ::testing::TestWithParam<FlashCase> {
 protected:
  static void SetUpTestSuite() {
    _fixture = new testing::FixtureBundle();
    ::setenv("XDG_DATA_HOME", _fixture->dataHome().c_str(), 1);
    ::setenv("QUELLORA_BUNDLE", _fixture->bundle().c_str(), 1);
    foundation::Bundle::resetMainForTesting();
  }
  static void TearDownTestSuite() {
    ::unsetenv("QUELLORA_BUNDLE");
    foundation::Bundle::resetMainForTesting();
    delete _fixture;
  }
  std::string log() const {
    auto path = LogFilePath();
    return path ? testing::readText(*path) : std::string();
  }
  static inline testing::FixtureBundle* _fixture = nullptr;
};

TEST_P(FlashPluginSearchTest, FirstInstalledPluginWins) {
  const FlashCase& c = GetParam();
  FlashPluginSearch search;
  std::vector<std::string> asked;
  search.fileExists = [&](const std::string& path) {
    asked.push_back(path);
    return std::find(c.installed.begin(), c.installed.end(), path) != c.installed.end();
  };
  bool chromeLookedAt = false;
  search.findChrome = [&] {
    chromeLookedAt = true;
    return c.chrome;
  };
  const std::string before = log();
  EXPECT_EQ(search.chooseSwitch(), c.expectedSwitch);
  EXPECT_EQ(chromeLookedAt, c.chromeLookedAt);
  const std::string added = log().substr(before.size());
  if (c.expectedLoggedPath.empty()) {
    EXPECT_EQ(added.find("Found Flash plugin"), std::string::npos) << added;
  } else {
    EXPECT_NE(added.find("Found Flash plugin at " + c.expectedLoggedPath), std::string::npos) << added;
  }
  // The versioned plug-in inside Chrome is not tested for existence.
  for (const auto& path : asked) EXPECT_EQ(path.find("Google Chrome.app"), std::string::npos) << path;
}

const std::string kPepper = FlashPluginSearch::kPepperPluginPath;
const std::string kNpapi = FlashPluginSearch::kNpapiPluginPath;
const std::string kVersioned =
    "/Applications/Google Chrome.app/Contents/Versions/31.0.1650.63/Google Chrome Framework.framework/"
    "Internet Plug-Ins/PepperFlash/PepperFlashPlayer.plugin";
const FlashPluginSearch::ChromeBundle kChrome{"/Applications/Google Chrome.app", "31.0.1650.63"};

INSTANTIATE_TEST_SUITE_P(
    Plugins, FlashPluginSearchTest,
    ::testing::Values(FlashCase{"Pepper", {kPepper, kNpapi}, kChrome, "--ppapi-flash-path=" + kPepper, kPepper, false},
                      FlashCase{"NpapiOnly", {kNpapi}, kChrome, "--enable-npapi", kNpapi, false},
                      FlashCase{"ChromeOnly", {}, kChrome, "--ppapi-flash-path=" + kVersioned, kVersioned, true},
                      FlashCase{"Nothing", {}, std::nullopt, "--enable-npapi", "", true}),
    [](const ::testing::TestParamInfo<FlashCase>& info) { return std::string(info.param.name); });

TEST(FlashPluginSearchOnThisSystem, NoPluginAndNoChromeGiveTheNpapiSwitch) {
  EXPECT_EQ(FlashPluginSearch().chooseSwitch(), "--enable-npapi");
}

TEST(CefArgumentVectorTest, ProgramArgumentsComeFirstUnchangedThenTheSwitchesThenNull) {
  char program[] = "/x/Quellora";
  char own[] = "--lang=de";
  char* argv[] = {program, own, nullptr};
  char** vector = CefArgumentVector(2, argv, {"--enable-npapi", "--force-renderer-accessibility"});
  std::vector<std::string> texts;
  for (int i = 0; i < 4; ++i) texts.emplace_back(vector[i]);
  EXPECT_EQ(texts, (std::vector<std::string>{"/x/Quellora", "--lang=de", "--enable-npapi", "--force-renderer-accessibility"}));
  EXPECT_EQ(vector[4], nullptr);

  // The browser keeps the first vector: a later call leaves it and its texts as they were.
  char other[] = "/y/Other";
  char* otherArgv[] = {other, nullptr};
  EXPECT_EQ(CefArgumentVector(1, otherArgv, {}), vector);
  std::vector<std::string> again;
  for (int i = 0; i < 4; ++i) again.emplace_back(vector[i]);
  EXPECT_EQ(again, texts);
  EXPECT_EQ(vector[4], nullptr);
}

// One test: the patches change the process's standard application class for good.
TEST(ApplicationClassPatchTest, SendEventIsFlaggedAndTerminateOnlyStartsTheQuitRoad) {
  auto app = appkit::Application::sharedApplication();
  appkit::ApplicationClass& standard = appkit::ApplicationClass::standard();

  // The implementation the wrapper saves: it records the flag, and dispatches once more nested.
  std::vector<bool> seen;
  int depth = 0;
  standard.replaceSendEvent([&](appkit::Application& self, const std::shared_ptr<appkit::Event>& event) {
    seen.push_back(self.invoke("isHandlingSendEvent")->boolValue());
    if (depth++ == 0) {
      self.sendEvent(event);
      seen.push_back(self.invoke("isHandlingSendEvent")->boolValue());
    }
  });
  PatchApplicationClass(standard);

  ASSERT_TRUE(app->invoke("isHandlingSendEvent").has_value());
  ASSERT_TRUE(app->invoke("setHandlingSendEvent:", foundation::Value(false)).has_value());
  EXPECT_FALSE(app->invoke("isHandlingSendEvent")->boolValue());
  app->invoke("setHandlingSendEvent:", foundation::Value(true));
  EXPECT_TRUE(app->invoke("isHandlingSendEvent")->boolValue());
  app->invoke("setHandlingSendEvent:", foundation::Value(false));

  app->sendEvent(appkit::Event::keyEvent(appkit::Event::Type::KeyDown, 0, "a", "a", 0));
  // Outer and inner dispatch flagged; after the inner one ends the plain flag is down.
  EXPECT_EQ(seen, (std::vector<bool>{true, true, false}));
  EXPECT_FALSE(app->invoke("isHandlingSendEvent")->boolValue());

  // terminate: raises the flag and, with no browser view alive, ends the loop; the platform's
  // own termination never runs.
  EXPECT_FALSE(IsApplicationTerminating());
  bool safetyStop = false;
  foundation::DispatchQueue::main().after(std::chrono::seconds(20), [&] {
    safetyStop = true;
    foundation::RunLoop::main().stop();
  });
  foundation::DispatchQueue::main().async([app] { app->terminate(nullptr); });
  foundation::RunLoop::main().run();
  EXPECT_FALSE(safetyStop);
  EXPECT_TRUE(IsApplicationTerminating());
  EXPECT_FALSE(app->isTerminated());
  EXPECT_EQ(ZVWebView::liveWebViewCount(), 0u);
}

// The start page offers every bundled service, as the bookmark list names it, and nothing else.
TEST(StartPageTest, ListsEveryBookmarkedServiceAsALink) {
  const std::string resources = std::string(QUELLORA_TEST_BUNDLE) + "/Contents/Resources/";
  std::string error;
  auto bookmarks = foundation::Value::fromPropertyList(testing::readText(resources + "bookmarks.plist"), &error);
  ASSERT_TRUE(bookmarks) << error;
  ASSERT_TRUE(bookmarks->isArray());
  const std::string page = testing::readText(resources + "__launcher.html");
  size_t links = 0;
  for (size_t at = page.find("<a href="); at != std::string::npos; at = page.find("<a href=", at + 1)) ++links;
  EXPECT_EQ(links, (*bookmarks->array()).size());
  ASSERT_FALSE((*bookmarks->array()).empty());
  for (const auto& entry : (*bookmarks->array())) {
    const auto name = entry["name"].stringValue();
    const auto url = entry["url"].stringValue();
    ASSERT_TRUE(name && url);
    EXPECT_EQ(name->find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << *name;  // the chooser compares lower case
    EXPECT_NE(page.find("<a href=\"" + *url + "\">" + *name + "</a>"), std::string::npos) << *name;
  }
}

// The main interface file makes the main menu and the start delegate, connected to the application.
TEST(MainInterfaceFileTest, HoldsTheMainMenuWithQuitAndTheApplicationsDelegate) {
  ::setenv("QUELLORA_BUNDLE", QUELLORA_TEST_BUNDLE, 1);
  foundation::Bundle::resetMainForTesting();
  AppController::registerClass();
  const auto nib = foundation::Bundle::main().objectForInfoDictionaryKey("NSMainNibFile").stringValue();
  ASSERT_TRUE(nib);
  std::string error;
  auto file = appkit::InterfaceFile::named(*nib, &error);
  ASSERT_NE(file, nullptr) << error;
  auto app = appkit::Application::sharedApplication();
  ASSERT_TRUE(file->instantiateWithOwner(app, &error)) << error;
  EXPECT_NE(std::dynamic_pointer_cast<AppController>(app->delegate()), nullptr);
  ASSERT_NE(app->mainMenu(), nullptr);
  bool quit = false;
  for (const auto& item : app->mainMenu()->items()) {
    if (!item->submenu()) continue;
    for (const auto& entry : item->submenu()->items()) quit = quit || entry->action() == "terminate:";
  }
  EXPECT_TRUE(quit);
  ::unsetenv("QUELLORA_BUNDLE");
  foundation::Bundle::resetMainForTesting();
}

}  // namespace
}  // namespace quellora
