/*
 * Loads interface descriptions written in JSON and checks the objects, outlets, actions and errors
 * that result. Text is first parsed into a file object, then instantiated with an owner, which
 * gets its outlets set by name, serves as a target for actions and is awoken at the end. The small
 * classes here stand at the receiving end and record what reached them. Custom classes must be
 * registered by name before a file that uses them is loaded. One test builds a whole application
 * bundle on disk and points the process at it through an environment variable, which it clears
 * afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "AppKitTestSupport.h"
#include "appkit/Button.h"
#include "appkit/InterfaceFile.h"
#include "appkit/Menu.h"
#include "appkit/NibConnectable.h"
#include "appkit/TextField.h"
#include "appkit/View.h"
#include "appkit/WindowController.h"
#include "foundation/Bundle.h"

namespace appkit {
namespace {

using testing::AppKitTest;

// An owner shaped like the main window's controller: weak button outlets, actions, awakeFromNib.
class BrowserWindowController : public WindowController, public NibAwaking {
 public:
  // A weak outlet does not keep its view alive, so the tests lock it and check for null before
  // use.
  std::weak_ptr<Button> goBackButton;
  std::weak_ptr<TextField> titleField;
  // Counts instead of flagging, so a second awakening would show as 2 and a refused file as 0.
  int awoken = 0;
  int backPresses = 0;
  void didPressGoBackButton(foundation::Object*) { ++backPresses; }
  void awakeFromNib() override { ++awoken; }
  // Built once on the first call, on top of the base class's table, so inherited actions stay
  // reachable. The key must match the action string in the file exactly, trailing colon included.
  const foundation::ActionTable& actionTable() const override {
    static const foundation::ActionTable table(WindowController::actionTable(), {
        {"didPressGoBackButton:", &BrowserWindowController::didPressGoBackButton},
    });
    return table;
  }
  // Matches the outlet name first, then lets assignOutlet deal with the object's class. Names not
  // known here go to the base class, which is how the "window" connection reaches the controller.
  // A false result makes the load fail with a "no outlet" error.
  bool setOutlet(std::string_view name, const std::shared_ptr<foundation::Object>& value) override {
    if (name == "_goBackButton") return assignOutlet<Button>(goBackButton, value);
    if (name == "_titleField") return assignOutlet<TextField>(titleField, value);
    return WindowController::setOutlet(name, value);
  }
};

// A custom class made by name, with a property the file sets.
class RoundedView : public View, public NibConnectable, public NibAwaking {
 public:
  bool roundCorners = false;
  bool awoken = false;
  // Returns false for an unknown key and also for a value of the wrong type, so a number given for
  // roundCorners is refused and not converted.
  bool setNibProperty(std::string_view key, const foundation::Value& value) override {
    if (key != "roundCorners" || !value.isBoolean()) return false;
    roundCorners = value.boolValue();
    return true;
  }
  void awakeFromNib() override { awoken = true; }
};

// Objects refer to one another by id, while "$owner" and "$app" name objects that exist before the
// load. The button names its target directly, whereas the "Back" menu item has none, so its
// receiver must be found when the action is sent. The order of the subviews matters to the test
// that looks one up by index.
const char* const kGoodFile = R"({
  "objects": [
    {"class": "NSWindow", "id": "window", "title": "Quellora", "contentRect": [0, 0, 600, 400],
     "styleMask": ["titled", "closable", "fullSizeContentView"],
     "contentView": {"class": "NSView", "subviews": [
        {"class": "NSButton", "id": "back", "frame": [10, 10, 30, 22], "title": "<",
         "action": "didPressGoBackButton:", "target": "$owner", "enabled": false},
        {"class": "NSTextField", "id": "title", "label": true, "stringValue": "Title",
         "frame": [50, 10, 200, 17], "lineBreakMode": "truncatingMiddle"},
        {"class": "ZVRoundedView", "id": "rounded", "frame": [0, 0, 10, 10], "properties": {"roundCorners": true}}
     ]}},
    {"class": "NSMenu", "id": "menu", "title": "Main", "items": [
      {"title": "Quellora", "submenu": {"title": "Quellora", "items": [
        {"title": "Quit Quellora", "action": "terminate:", "target": "$app", "keyEquivalent": "q"},
        {"separator": true},
        {"title": "Back", "action": "didPressGoBackButton:", "keyEquivalent": "[",
         "keyEquivalentModifierMask": ["command"]}
      ]}}
    ]}
  ],
  "connections": [
    {"outlet": "window", "source": "$owner", "destination": "window"},
    {"outlet": "delegate", "source": "window", "destination": "$owner"},
    {"outlet": "_goBackButton", "source": "$owner", "destination": "back"},
    {"outlet": "_titleField", "source": "$owner", "destination": "title"}
  ]
})";

class InterfaceFileTest : public AppKitTest {
 protected:
  static void SetUpTestSuite() {
    // Without this registration the loader would reject kGoodFile with an unknown class error.
    // Suites derived from this fixture inherit the setup.
    foundation::registerClass("ZVRoundedView", [] { return std::make_shared<RoundedView>(); });
  }
};

TEST_F(InterfaceFileTest, LoadsObjectsWithOutletsAndActions) {
  std::string error;
  // The name passed here is only a label for the text; it becomes the prefix of error messages.
  auto file = InterfaceFile::fromJson(kGoodFile, "MainWindow.json", &error);
  ASSERT_NE(file, nullptr) << error;
  auto owner = std::make_shared<BrowserWindowController>();
  ASSERT_TRUE(file->instantiateWithOwner(owner, &error)) << error;

  auto window = owner->window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->title(), "Quellora");
  EXPECT_EQ(window->delegate(), owner);
  // No connection in the file sets this link: it follows from giving the controller its window.
  EXPECT_EQ(window->windowController(), owner);
  EXPECT_TRUE(window->styleMask() & kWindowStyleMaskFullSizeContentView);
  auto back = owner->goBackButton.lock();
  ASSERT_NE(back, nullptr);
  EXPECT_FALSE(back->isEnabled());
  EXPECT_EQ(back->superview(), window->contentView());
  auto title = owner->titleField.lock();
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->stringValue(), "Title");
  // The file says "label": true, which makes the text field read-only.
  EXPECT_FALSE(title->isEditable());
  EXPECT_EQ(title->cell()->lineBreakMode(), LineBreakMode::TruncatingMiddle);
  // Subviews keep the order of the file, so index 2 is the third one listed. The cast gives null
  // if a plain view was made in place of the registered class.
  auto rounded = std::dynamic_pointer_cast<RoundedView>(window->contentView()->subviews().at(2));
  ASSERT_NE(rounded, nullptr);
  EXPECT_TRUE(rounded->roundCorners);
  EXPECT_TRUE(rounded->awoken);
  // The owner is awoken too, although it is not among the file's objects, and exactly once.
  EXPECT_EQ(owner->awoken, 1);

  // The button's action reaches the owner once enabled.
  back->setEnabled(true);
  back->performClick(nullptr);
  EXPECT_EQ(owner->backPresses, 1);

  // The menu is a top-level object the owner keeps; its nil-target item travels the chain to
  // the window's delegate.
  window->makeKeyAndOrderFront(nullptr);
  auto app = Application::sharedApplication();
  auto target = app->targetForAction("didPressGoBackButton:", nullptr, nullptr);
  EXPECT_EQ(target, owner.get());
}

// One faulty file. The name becomes part of the test's name, so it may hold only letters, digits
// and underscores.
struct BrokenCase {
  const char* name;
  const char* json;
  const char* message;  // must appear in the error
};

// Adds only the parameter interface, because the fixture already derives from the test base class;
// TestWithParam would bring in that base a second time.
class BrokenInterfaceFileTest : public InterfaceFileTest, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenInterfaceFileTest, IsRefusedWithTheFileAndTheName) {
  const BrokenCase& c = GetParam();
  std::string error;
  auto file = InterfaceFile::fromJson(c.json, "Broken.json", &error);
  auto owner = std::make_shared<BrowserWindowController>();
  // Some faults stop the parse and others only show during instantiation. The short circuit covers
  // both, and both stages report through the same string.
  const bool loaded = file && file->instantiateWithOwner(owner, &error);
  EXPECT_FALSE(loaded);
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix.
  EXPECT_EQ(error.rfind("Broken.json: ", 0), 0u) << error;
  EXPECT_NE(error.find(c.message), std::string::npos) << error;
  // A refused file must not awaken its owner, even when the fault is found only after objects were
  // made.
  EXPECT_EQ(owner->awoken, 0);
}

// Each entry is meant to break one rule, and its message is the part of the error that names the
// culprit. The misspelt "titel" is deliberate: unknown keys are refused, not ignored. In the
// WrongType case the number 3 as a title must be reported with the key, the class and the id.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenInterfaceFileTest,
    ::testing::Values(
        BrokenCase{"MissingOutlet",
                   R"({"objects": [{"class": "NSButton", "id": "b"}],
                       "connections": [{"outlet": "_forwardButton", "source": "$owner", "destination": "b"}]})",
                   "no outlet \"_forwardButton\""},
        BrokenCase{"OutletOfWrongClass",
                   R"({"objects": [{"class": "NSView", "id": "v"}],
                       "connections": [{"outlet": "_goBackButton", "source": "$owner", "destination": "v"}]})",
                   "no outlet \"_goBackButton\""},
        BrokenCase{"MissingDestination",
                   R"({"connections": [{"outlet": "window", "source": "$owner", "destination": "nowhere"}]})",
                   "no object \"nowhere\""},
        BrokenCase{"MissingActionTarget",
                   R"({"objects": [{"class": "NSButton", "action": "ok:", "target": "ghost"}]})", "no target \"ghost\""},
        BrokenCase{"TargetWithoutTheAction",
                   R"({"objects": [{"class": "NSButton", "action": "showAgainLater:", "target": "$owner"}]})",
                   "has no such action"},
        BrokenCase{"UnknownClass", R"({"objects": [{"class": "ZVNoSuchView", "id": "x"}]})",
                   "unknown class \"ZVNoSuchView\""},
        BrokenCase{"UnknownKey", R"({"objects": [{"class": "NSButton", "id": "b", "titel": "OK"}]})",
                   "unknown key \"titel\""},
        BrokenCase{"WrongType", R"({"objects": [{"class": "NSButton", "id": "b", "title": 3}]})",
                   "\"title\" of NSButton \"b\" is not a string"},
        BrokenCase{"UnknownProperty",
                   R"({"objects": [{"class": "NSView", "id": "v", "properties": {"roundCorners": true}}]})",
                   "has no property \"roundCorners\""},
        BrokenCase{"DuplicateId", R"({"objects": [{"class": "NSView", "id": "v"}, {"class": "NSView", "id": "v"}]})",
                   "used twice"},
        BrokenCase{"NotJson", "{\"objects\": [", "not JSON"}),
    [](const auto& info) { return std::string(info.param.name); });

// The application delegate the main interface file makes.
class AppController : public testing::RecordingTarget, public ApplicationDelegate, public NibAwaking {
 public:
  // Shared by all instances and never set back, so a value of 1 means one awakening in the whole
  // process.
  static inline int awoken = 0;
  void awakeFromNib() override { ++awoken; }
};

TEST_F(InterfaceFileTest, MainInterfaceFileGivesTheApplicationItsMenuAndDelegate) {
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/appkit-bundle-XXXXXX";
  const std::filesystem::path root = mkdtemp(pattern);
  const auto bundle = root / "Quellora.app";
  std::filesystem::create_directories(bundle / "Contents" / "Resources");
  // The temporary stream is destroyed at the end of the statement, so the file is complete before
  // anything reads it.
  std::ofstream(bundle / "Contents" / "Info.plist")
      << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
         R"(<key>NSMainNibFile</key><string>MainMenu</string><key>CFBundleIconFile</key><string>Quellora.icns</string>)"
         R"(</dict></plist>)";
  // Here "$owner" is the application itself, so the two connections set its delegate and its main
  // menu.
  std::ofstream(bundle / "Contents" / "Resources" / "MainMenu.json") << R"({
    "objects": [{"class": "AppController", "id": "controller"},
                {"class": "NSMenu", "id": "menu", "items": [
                   {"title": "Quellora", "submenu": {"items": [{"title": "Quit", "action": "terminate:", "keyEquivalent": "q"}]}},
                   {"title": "Controls", "submenu": {"items": [{"title": "Play", "action": "playPause:"}]}},
                   {"title": "Go", "submenu": {"items": []}}]}],
    "connections": [{"outlet": "delegate", "source": "$owner", "destination": "controller"},
                    {"outlet": "mainMenu", "source": "$owner", "destination": "menu"}]})";
  std::filesystem::copy_file(std::filesystem::path(QUELLORA_TEST_SOURCE_DIR) / "fixtures" / "split256.icns",
                             bundle / "Contents" / "Resources" / "Quellora.icns");
  ::setenv("QUELLORA_BUNDLE", bundle.c_str(), 1);
  // Makes the main bundle be looked up afresh, so this has to follow the setting of the variable
  // and precede the load.
  foundation::Bundle::resetMainForTesting();
  foundation::registerClass("AppController", [] { return std::make_shared<AppController>(); });

  auto app = Application::sharedApplication();
  std::string error;
  ASSERT_TRUE(app->loadMainInterfaceFile(&error)) << error;
  auto controller = std::dynamic_pointer_cast<AppController>(app->delegate());
  ASSERT_NE(controller, nullptr);  // kept alive by the application, though the delegate is weak
  EXPECT_EQ(AppController::awoken, 1);
  ASSERT_NE(app->mainMenu(), nullptr);
  EXPECT_NE(app->mainMenu()->itemWithTitle("Controls"), nullptr);
  EXPECT_NE(app->mainMenu()->itemAtIndex(0)->submenu()->itemWithTitle("Quit"), nullptr);
  // A nil-target item reaches the delegate.
  EXPECT_TRUE(app->mainMenu()->itemWithTitle("Controls")->submenu()->performActionForItemAtIndex(0));
  // The "Play" item names no target, yet exactly one call was recorded by the delegate.
  EXPECT_EQ(controller->calls.size(), 1u);
  auto icon = app->applicationIconImage();
  ASSERT_NE(icon, nullptr);
  // The icon comes from the file named by CFBundleIconFile, the 256 pixel fixture copied above.
  EXPECT_EQ(icon->size(), (Size{256, 256}));

  ::unsetenv("QUELLORA_BUNDLE");
  // Done after the variable is cleared, so that later tests do not keep using a bundle whose
  // directory is about to be deleted.
  foundation::Bundle::resetMainForTesting();
  std::filesystem::remove_all(root);
}

TEST_F(InterfaceFileTest, NamedFileComesFromTheBundleResources) {
  std::string error;
  // A name with path parts is refused as a name, with a different message from the one for a
  // well-formed name that has no file.
  EXPECT_EQ(InterfaceFile::named("../etc/passwd", &error), nullptr);
  EXPECT_NE(error.find("not an interface file name"), std::string::npos);
  EXPECT_EQ(InterfaceFile::named("NoSuchWindow", &error), nullptr);
  EXPECT_NE(error.find("no interface file \"NoSuchWindow\""), std::string::npos) << error;
  // A controller whose file is missing has no window and says why.
  auto controller = std::make_shared<WindowController>("NoSuchWindow");
  ::testing::internal::CaptureStderr();
  // Asking for the window is what triggers the load. Standard error is captured around it to keep
  // the expected complaint out of the test output.
  EXPECT_EQ(controller->window(), nullptr);
  ::testing::internal::GetCapturedStderr();
  EXPECT_NE(controller->loadError().find("NoSuchWindow"), std::string::npos);
}

}  // namespace
}  // namespace appkit
