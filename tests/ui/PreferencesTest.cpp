// The preferences window over the application's interface files in a fixture bundle: the first
// opening, the remembered pane, window geometry while panes switch, the Shortcuts rows, the General
// pane's note, and the update settings the application registers and hands on.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BundleEnvironment.h"
#include "TemporaryHome.h"
#include "app/Command.h"
#include "app/CommandCenter.h"
#include "appkit/Alert.h"
#include "appkit/Application.h"
#include "appkit/Button.h"
#include "appkit/Color.h"
#include "appkit/TableView.h"
#include "appkit/TextField.h"
#include "appkit/Toolbar.h"
#include "appkit/Window.h"
#include "crashkit/SystemProfile.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "platform/foundation/url/TestHttpServer.h"
#include "ui/GeneralPreferencesController.h"
#include "ui/KeyboardPreferencesViewController.h"
#include "ui/PreferencesWindowController.h"
#include "ui/UpdateSystem.h"
#include "ui/ZVPreferencesWindowController.h"
#include "updates/Updater.h"

namespace quellora {
namespace {

using appkit::Rect;

// Fetches the shared settings at each call instead of keeping a pointer, because the fixture and
// the reopening test reset the standard defaults between uses.
std::shared_ptr<foundation::UserDefaults> defaults() { return foundation::UserDefaults::standardUserDefaults(); }

// One bundle for the whole program, with the panes' interface files and a translated title.
auto* const kPreferencesBundle = testing::addBundleEnvironment(
    "42",
    std::vector<std::filesystem::path>{QUELLORA_RESOURCES_DIR "/GeneralPreferences.json",
                                       QUELLORA_RESOURCES_DIR "/KeyboardPreferences.json",
                                       QUELLORA_RESOURCES_DIR "/UpdatePreferences.json",
                                       QUELLORA_RESOURCES_DIR "/Keyboard.png", QUELLORA_RESOURCES_DIR "/Update.png"},
    [](const testing::FixtureBundle& fixture) {
      // An output file stream does not create missing folders and would fail without a word, so
      // the language folder has to exist before the strings are written.
      std::filesystem::create_directories(fixture.resources() / "en.lproj");
      // Only the Shortcuts pane's title and one command description are translated; the identifier
      // "Shortcuts" itself stays as it is. The tests rely on the difference to tell a label from
      // an identifier. The temporary stream closes at the end of the statement, so the text is on
      // disk when the function returns.
      std::ofstream(fixture.resources() / "en.lproj" / "Localizable.strings")
          << "\"Shortcuts\" = \"Keyboard Shortcuts\";\n\"playPause Description\" = \"Play or pause\";\n";
    });

// Each test gets a new home folder and new settings, but the shared preferences controller and the
// command center belong to the whole process. Whatever a test leaves in those two carries over to
// the next one.
class PreferencesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The commands the application registers before anyone opens the preferences.
    static auto target = std::make_shared<foundation::Object>();
    auto center = CommandCenter::sharedCenter();
    // The center outlives the suite, so a second run in the same process finds the commands
    // already there and must not register them twice.
    if (center->commandArray().empty()) {
      for (const char* identifier : {"playPause", "nextSong", "previousSong", "toggleWindow", "goToLauncher"}) {
        center->registerCommand(Command::commandWithIdentifierTarget(identifier, target));
      }
    }
  }
  // The home folder is replaced before the settings are reset, so that the next use of the
  // standard defaults finds the temporary home in place.
  void SetUp() override {
    _home.emplace();
    foundation::UserDefaults::resetStandardUserDefaults();
  }
  // Runs while the temporary home still exists, since that member goes only with the fixture
  // object. A test that has already closed its window may leave the controller without one, hence
  // the check.
  void TearDown() override {
    if (auto window = PreferencesWindowController::sharedController()->window()) window->close();
    foundation::UserDefaults::resetStandardUserDefaults();
  }

  // The returned pointer is a strong reference: as long as a test holds it, closing the window
  // cannot release the controller.
  static std::shared_ptr<PreferencesWindowController> open() {
    auto controller = PreferencesWindowController::sharedController();
    controller->showWindow(nullptr);
    return controller;
  }
  // Looks the item up by identifier, since labels may be translated, and then clicks by index as
  // the toolbar expects. A failed assertion here leaves only this helper; the calling test
  // continues.
  static void click(const std::string& identifier) {
    auto toolbar = PreferencesWindowController::sharedController()->window()->toolbar();
    for (long i = 0; i < static_cast<long>(toolbar->items().size()); ++i) {
      if (toolbar->items()[static_cast<size_t>(i)]->itemIdentifier() == identifier) {
        ASSERT_TRUE(toolbar->clickItemAtIndex(i));
        return;
      }
    }
    FAIL() << "no toolbar item " << identifier;
  }

  // Optional, so that the home is made in SetUp and not when the fixture object is constructed.
  std::optional<foundation::testing::TemporaryHome> _home;
};

TEST_F(PreferencesTest, FirstOpeningShowsTheGeneralPaneAndRemembersIt) {
  // Nothing may be remembered yet, otherwise the General pane below could come from a stored
  // choice and not from being the first pane.
  ASSERT_FALSE(defaults()->stringForKey(ZVPreferencesWindowController::kLastViewedKey));
  auto controller = open();
  auto window = controller->window();
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->styleMask(), appkit::kWindowStyleMaskTitled | appkit::kWindowStyleMaskClosable);
  EXPECT_TRUE(window->standardWindowButton(appkit::WindowButton::ToolbarButton)->isHidden());
  ASSERT_TRUE(controller->currentPane());
  EXPECT_EQ(controller->currentPane()->identifier(), "General");
  EXPECT_EQ(window->title(), "General");
  EXPECT_EQ(defaults()->stringForKey(ZVPreferencesWindowController::kLastViewedKey), "General");
  EXPECT_EQ(controller->currentPane()->view()->superview(), window->contentView());

  auto toolbar = window->toolbar();
  ASSERT_TRUE(toolbar);
  EXPECT_EQ(toolbar->identifier(), "PreferencesToolbar");
  EXPECT_EQ(toolbar->displayMode(), appkit::ToolbarDisplayMode::IconAndLabel);
  EXPECT_FALSE(toolbar->allowsUserCustomization());
  EXPECT_FALSE(toolbar->autosavesConfiguration());
  EXPECT_EQ(toolbar->selectedItemIdentifier(), "General");
  // Pairs of identifier and label. They differ only for Shortcuts, the one title the fixture's
  // strings file translates.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"General", "General"}, {"Shortcuts", "Keyboard Shortcuts"}, {"Update", "Update"}};
  // The loop indexes the toolbar's items by the expected count, so a shorter toolbar has to stop
  // the test here.
  ASSERT_EQ(toolbar->items().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto& item = toolbar->items()[i];
    EXPECT_EQ(item->itemIdentifier(), expected[i].first);
    EXPECT_EQ(item->label(), expected[i].second);
    EXPECT_TRUE(item->image()) << item->itemIdentifier();
    EXPECT_EQ(item->action(), "selectPane:");
    EXPECT_EQ(item->target(), controller);
  }
  // Only the first pane's interface is loaded so far.
  auto* shortcuts = dynamic_cast<appkit::ViewController*>(controller->paneWithIdentifier("Shortcuts").get());
  ASSERT_TRUE(shortcuts);
  // Asking whether the view is loaded does not load it, whereas asking for the view itself could.
  EXPECT_FALSE(shortcuts->isViewLoaded());
}

TEST_F(PreferencesTest, ReopeningBuildsNewObjectsAndShowsTheLastPane) {
  auto first = open();
  click("Shortcuts");
  EXPECT_EQ(first->window()->title(), "Keyboard Shortcuts");
  EXPECT_EQ(defaults()->stringForKey(ZVPreferencesWindowController::kLastViewedKey), "Shortcuts");
  // Weak pointers observe the three objects without keeping them alive, so they can show whether
  // closing the window released them.
  std::weak_ptr<PreferencesWindowController> oldController = first;
  std::weak_ptr<appkit::Window> oldWindow = first->window();
  std::weak_ptr<ZVPreferencePane> oldPane = first->currentPane();
  // The close button is fetched while the controller is still held; after the next line the test
  // has no other way to reach the window.
  auto closeBox = first->window()->standardWindowButton(appkit::WindowButton::Close);
  // The test's own reference has to go before the click, or it would keep the controller alive and
  // the checks for expiry would fail.
  first.reset();
  closeBox->performClick(nullptr);

  EXPECT_TRUE(oldController.expired());
  EXPECT_TRUE(oldWindow.expired());
  EXPECT_TRUE(oldPane.expired());
  // As after a restart.
  foundation::UserDefaults::resetStandardUserDefaults();
  auto second = open();
  // The controller and the settings object are both new, so this identifier can only have come
  // from what was stored.
  EXPECT_EQ(second->currentPane()->identifier(), "Shortcuts");
  EXPECT_EQ(second->window()->title(), "Keyboard Shortcuts");
  EXPECT_EQ(second->window()->toolbar()->selectedItemIdentifier(), "Shortcuts");
}

TEST_F(PreferencesTest, RememberedIdentifierThatNamesNoPaneFallsBackToTheFirst) {
  // An empty name, an unknown one, and one that differs from a real identifier only in case, which
  // shows that the comparison is exact.
  for (const char* remembered : {"", "Advanced", "general"}) {
    defaults()->setObject(remembered, ZVPreferencesWindowController::kLastViewedKey);
    auto controller = open();
    EXPECT_EQ(controller->currentPane()->identifier(), "General") << remembered;
    // The fallback is also written back, replacing the name that matched nothing.
    EXPECT_EQ(defaults()->stringForKey(ZVPreferencesWindowController::kLastViewedKey), "General");
    // Each round needs its own opening, because the remembered identifier is read when the window
    // is opened anew.
    controller->window()->close();
  }
}

TEST_F(PreferencesTest, SwitchingPanesKeepsTheTopLeftCornerAndFitsTheContent) {
  auto controller = open();
  auto window = controller->window();
  const Rect start = window->frame();
  // The sequence goes forward, back to the first pane, and finally chooses the same pane twice,
  // which must change nothing.
  for (const char* pane : {"Shortcuts", "Update", "General", "Shortcuts", "Shortcuts"}) {
    click(pane);
    auto view = controller->currentPane()->view();
    const Rect frame = window->frame();
    // The y axis points up, so the top edge is maxY and the origin has to move when the height
    // changes: a window at y 100 and 300 high that shrinks to 200 must move to y 200 to keep its
    // top at 400.
    EXPECT_DOUBLE_EQ(frame.maxY(), start.maxY()) << pane;
    EXPECT_DOUBLE_EQ(frame.minX(), start.minX()) << pane;
    EXPECT_EQ(window->contentRectForFrameRect(frame).size, view->frame().size) << pane;
    // Nothing of the pane hides under the title bar or the toolbar.
    const Rect content = window->contentView()->frame();
    EXPECT_EQ(content.size, view->frame().size) << pane;
    // Content, toolbar and title bar stacked from the bottom must add up to exactly the window's
    // height; a larger sum would mean that they overlap.
    EXPECT_DOUBLE_EQ(content.maxY() + appkit::Window::kToolbarHeight + appkit::Window::kTitleBarHeight, frame.height())
        << pane;
    // A single subview shows that the previous pane's view was taken out when the new one went in.
    EXPECT_EQ(window->contentView()->subviews().size(), 1u) << pane;
    // One side is made a string so that the text is compared and not the addresses of two
    // literals.
    EXPECT_EQ(window->title(), pane == std::string("Shortcuts") ? "Keyboard Shortcuts" : pane);
  }
}

TEST_F(PreferencesTest, ChoosingTheShownPaneAgainRewritesTheRememberedPane) {
  auto controller = open();
  // The setting is changed behind the controller's back while General is showing, so only a write
  // made by the click can restore it.
  defaults()->setObject("Update", ZVPreferencesWindowController::kLastViewedKey);
  click("General");
  EXPECT_EQ(defaults()->stringForKey(ZVPreferencesWindowController::kLastViewedKey), "General");
  EXPECT_EQ(controller->currentPane()->view()->superview(), controller->window()->contentView());
  // Choosing the shown pane again must not add its view a second time.
  EXPECT_EQ(controller->window()->contentView()->subviews().size(), 1u);
}

TEST_F(PreferencesTest, ShortcutRowsFollowTheRegisteredCommandsAndCannotBeSelected) {
  auto controller = open();
  click("Shortcuts");
  auto pane = std::dynamic_pointer_cast<KeyboardPreferencesViewController>(controller->currentPane());
  ASSERT_TRUE(pane);
  // This refers to the center's live array, which grows when a command is registered further down.
  const auto& commands = CommandCenter::sharedCenter()->commandArray();
  const auto& rows = pane->rows();
  // The loop uses one index for both lists, so their lengths have to agree first.
  ASSERT_EQ(rows.size(), commands.size());
  auto table = pane->tableView();
  ASSERT_TRUE(table);
  ASSERT_EQ(table->numberOfRows(), static_cast<long>(commands.size()));
  const auto colours = appkit::Color::alternatingContentBackgroundColors();
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]->representedObject(), commands[i]);
    EXPECT_EQ(rows[i]->userDefaultsKey(), commands[i]->identifier() + " Shortcut");
    // The colours repeat down the table: with two of them, row 2 has the colour of row 0 again.
    EXPECT_EQ(rows[i]->buttonCell()->backgroundColor(), colours[i % colours.size()]) << i;
    auto description = std::dynamic_pointer_cast<appkit::TableCellView>(table->viewAtColumnRow(0, static_cast<long>(i)));
    ASSERT_TRUE(description && description->textField()) << i;
    EXPECT_EQ(description->textField()->stringValue(), commands[i]->description());
    // The second column shows the row object itself, not a cell wrapped around it.
    EXPECT_EQ(table->viewAtColumnRow(1, static_cast<long>(i)), rows[i]);
  }
  // The loop compares each text with the command's own description, which would also agree if
  // neither were translated; this line checks the translated words themselves.
  EXPECT_EQ(std::dynamic_pointer_cast<appkit::TableCellView>(table->viewAtColumnRow(0, 0))->textField()->stringValue(),
            "Play or pause");
  EXPECT_FALSE(table->selectRow(0));
  EXPECT_EQ(table->selectedRow(), -1);

  // Commands registered later appear only in a window built after them; a dropped pane unties its
  // recorders from the settings.
  static auto lateTarget = std::make_shared<foundation::Object>();
  // The command stays in the shared center for the rest of the process, so tests that run
  // afterwards must not count on a fixed number of commands.
  auto late = CommandCenter::sharedCenter()->registerCommand(Command::commandWithIdentifierTarget("lateCommand", lateTarget));
  click("General");
  click("Shortcuts");
  // The array has grown by one but the open pane has not: with five commands at first, it now
  // holds six and the pane still shows five rows.
  EXPECT_EQ(pane->rows().size(), commands.size() - 1);
  // Held separately so that the row outlives its pane and can still be asked for its key
  // afterwards.
  auto firstRow = rows.front();
  pane.reset();
  controller->window()->close();
  // Released last, because the line before still needs the controller to reach its window.
  controller.reset();
  EXPECT_FALSE(firstRow->userDefaultsKey());

  auto reopened = open();
  auto newPane = std::dynamic_pointer_cast<KeyboardPreferencesViewController>(reopened->currentPane());
  // No click is needed here, as Shortcuts was the last pane shown and the new window opens on it.
  ASSERT_TRUE(newPane);
  // Rows keep the order of registration, so the late command comes last.
  EXPECT_EQ(newPane->rows().back()->representedObject(), late);
}

TEST_F(PreferencesTest, RestartNoteIsDimmedWhileItsSettingIsOff) {
  auto controller = open();
  auto general = std::dynamic_pointer_cast<GeneralPreferencesController>(controller->currentPane());
  ASSERT_TRUE(general);
  auto button = general->showInMenuBarButton();
  auto label = general->requiresRestartLabel();
  ASSERT_TRUE(button && label);
  EXPECT_EQ(button->state(), 0);
  EXPECT_EQ(label->textColor(), appkit::Color::disabledControlTextColor());

  button->performClick(nullptr);
  EXPECT_EQ(label->textColor(), appkit::Color::controlTextColor());
  // The button's state is stored under this key without being inverted: state 1 is true and state
  // 0 is false.
  EXPECT_TRUE(defaults()->boolForKey("Hide Dock Icon"));
  button->performClick(nullptr);
  EXPECT_EQ(label->textColor(), appkit::Color::disabledControlTextColor());
  EXPECT_FALSE(defaults()->boolForKey("Hide Dock Icon"));
}

TEST_F(PreferencesTest, RestartNoteFollowsAStoredSettingFromTheStart) {
  // Stored before the window opens, so the label's colour has to be right on loading, without any
  // click to update it.
  defaults()->setBool(true, "Hide Dock Icon");
  auto general = std::dynamic_pointer_cast<GeneralPreferencesController>(open()->currentPane());
  ASSERT_TRUE(general);
  EXPECT_EQ(general->showInMenuBarButton()->state(), 1);
  EXPECT_EQ(general->requiresRestartLabel()->textColor(), appkit::Color::controlTextColor());
}

// A pane with edits to finish, for the generic window.
class EditingPane : public appkit::ViewController, public ZVPreferencePane {
 public:
  // The flag decides only what the pane says about itself. The log is borrowed and has to outlive
  // the pane.
  EditingPane(std::string identifier, bool commits, appkit::Size size, std::vector<std::string>* commitLog)
      : _identifier(std::move(identifier)), _commits(commits), _size(size), _commitLog(commitLog) {}
  std::string identifier() const override { return _identifier; }
  std::string title() const override { return _identifier; }
  std::shared_ptr<appkit::Image> image() const override { return nullptr; }
  // Builds the view on first request, at the size given to the constructor, so that isViewLoaded
  // stays false until someone asks for it.
  std::shared_ptr<appkit::View> view() override {
    if (!isViewLoaded()) setView(std::make_shared<appkit::View>(Rect(appkit::Point{0, 0}, _size)));
    return appkit::ViewController::view();
  }
  bool implementsCommitEditing() const override { return _commits; }
  // Logs the call even for a pane that says it does not commit, so a window that skipped the
  // question would show up in the log. Returning true lets the pane go.
  bool commitEditing() override {
    _commitLog->push_back(_identifier);
    return true;
  }

 private:
  std::string _identifier;
  bool _commits;
  appkit::Size _size;
  std::vector<std::string>* _commitLog;
};

TEST_F(PreferencesTest, PanesThatEditAreAskedToCommitBeforeTheyGoAndAtClose) {
  // Declared before the controller and therefore destroyed after it, since the panes keep a
  // pointer to this list.
  std::vector<std::string> commits;
  // A separate controller, not the shared one that TearDown closes, so the test has to close this
  // window itself.
  auto controller = ZVPreferencesWindowController::create();
  controller->addPane(std::make_shared<EditingPane>("Editing", true, appkit::Size{300, 100}, &commits));
  controller->addPane(std::make_shared<EditingPane>("Plain", false, appkit::Size{200, 400}, &commits));
  controller->showWindow(nullptr);
  EXPECT_TRUE(commits.empty());
  controller->showPaneWithIdentifier("Plain");
  // Leaving the editing pane asks it to commit once; opening the window had not asked it at all.
  EXPECT_EQ(commits, std::vector<std::string>{"Editing"});
  controller->showPaneWithIdentifier("Editing");
  // Leaving the plain pane adds nothing, because it does not claim to commit.
  EXPECT_EQ(commits, std::vector<std::string>{"Editing"});
  // Closing asks the pane that is showing, which adds the second entry.
  controller->window()->performClose(nullptr);
  EXPECT_EQ(commits, (std::vector<std::string>{"Editing", "Editing"}));

  // Toolbar items for identifiers no pane has stay bare.
  auto toolbar = controller->window()->toolbar();
  auto bare = controller->toolbarItemForItemIdentifier(*toolbar, "Missing", true);
  EXPECT_EQ(bare->itemIdentifier(), "Missing");
  EXPECT_TRUE(bare->label().empty());
  EXPECT_TRUE(bare->action().empty());
  EXPECT_FALSE(bare->image());
}

TEST_F(PreferencesTest, UpdateSystemRegistersTheUpdaterDefaults) {
  auto system = UpdateSystem::create();
  EXPECT_TRUE(UpdateSystem::canCheckForUpdates());
  EXPECT_EQ(updates::Updater::sharedUpdater()->delegate(), system);
  // Nothing was stored by this test, so the value comes from the defaults registered when the
  // update system was created.
  const foundation::Value interval = defaults()->objectForKey(updates::Updater::kCheckIntervalKey);
  EXPECT_EQ(interval.type(), foundation::Value::Type::Unsigned);
  EXPECT_EQ(interval.unsignedValue(), 604800u);
  EXPECT_TRUE(defaults()->boolForKey(updates::Updater::kAutomaticChecksKey));
  // The user's choice on the profile is not overridden: it stays off until they turn it on.
  EXPECT_FALSE(updates::Updater::sharedUpdater()->sendsSystemProfile());
}

TEST_F(PreferencesTest, TheUpdatePanesButtonChecksNowAndItsControlsFollowTheSettings) {
  // Every request gets the same feed. Its one item has version 42, the same as the fixture bundle,
  // so the check finds nothing newer.
  foundation::testing::TestHttpServer feed([](const std::string&) {
    return foundation::testing::TestHttpServer::reply(
        "200 OK", "<rss xmlns:update=\"https://quellora.orvexa.com/xml/update\"><channel><item>"
                  "<update:version>42</update:version><link>https://example.org/</link></item></channel></rss>");
  });
  defaults()->setObject(feed.url("/appcast.xml"), updates::Updater::kFeedURLKey);
  auto system = UpdateSystem::create();
  std::vector<std::string> alerts;
  // The responder answers alerts in place of a user and records their text. It captures a local
  // list by reference, so it has to be removed before the test returns.
  appkit::Application::sharedApplication()->setAlertResponder([&](const appkit::Alert& alert) {
    alerts.push_back(alert.messageText());
    return appkit::kAlertFirstButtonReturn;
  });
  auto controller = open();
  click("Update");
  auto root = controller->currentPane()->view();
  std::vector<std::shared_ptr<appkit::Button>> buttons;
  for (const auto& view : root->subviews()) {
    if (auto button = std::dynamic_pointer_cast<appkit::Button>(view)) buttons.push_back(button);
  }
  auto titled = [&](const std::string& title) {
    for (const auto& button : buttons) {
      if (button->title() == title) return button;
    }
    // An explicit empty pointer, because both returns of the lambda must have the same type; the
    // assertion below catches a title that was not found.
    return std::shared_ptr<appkit::Button>();
  };
  auto automatic = titled("Check for updates automatically");
  auto profile = titled("Send an anonymous system profile with each check");
  auto checkNow = titled("Check Now");
  ASSERT_TRUE(automatic && profile && checkNow);
  EXPECT_EQ(automatic->state(), 1);
  EXPECT_EQ(profile->state(), 0);
  // Has to come before the check, since the usage data is sent only once the profile is allowed.
  profile->performClick(nullptr);
  EXPECT_TRUE(updates::Updater::sharedUpdater()->sendsSystemProfile());

  checkNow->performClick(nullptr);
  // The answer arrives through the run loop, so the loop is run until an alert appears. Giving up
  // ends the test, as reading the last element of an empty list would be undefined.
  ASSERT_TRUE(foundation::RunLoop::main().runUntil([&] { return !alerts.empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(alerts.back(), "You're up to date!");
  // The check went out with the usage data, now that the profile may be sent.
  bool withUsage = false;
  for (const auto& request : feed.requests()) withUsage = withUsage || request.find("usageTime=") != std::string::npos;
  EXPECT_TRUE(withUsage);
  appkit::Application::sharedApplication()->setAlertResponder(nullptr);
}

TEST_F(PreferencesTest, UsageDataGoesWithTheFeedOnlyWhenAllowed) {
  auto system = UpdateSystem::create();
  auto& updater = *updates::Updater::sharedUpdater();
  // With the profile refused, the list is empty and not filled with blank values.
  EXPECT_TRUE(system->feedParametersForUpdaterSendingSystemProfile(updater, false).empty());
  // Stored before the profile is read, so that both lists below contain this number.
  defaults()->setInteger(120, crashkit::SystemProfile::kUsageTimeKey);
  const foundation::Array shared = crashkit::SystemProfile::sharedSystemProfile().systemUsageData();
  const foundation::Array handed = system->feedParametersForUpdaterSendingSystemProfile(updater, true);
  EXPECT_EQ(handed, shared);
  // The entry is indexed next, so the list must hold exactly one.
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0]["key"].stringValue(), "usageTime");
  // The stored integer 120 is handed on as text.
  EXPECT_EQ(handed[0]["value"].stringValue(), "120");
}

}  // namespace
}  // namespace quellora
