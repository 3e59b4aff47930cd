// Global shortcuts on a real X server (Xvfb started by the test, keys typed with xdotool).
#include <gtest/gtest.h>

#include "KeysTestSupport.h"
#include "TemporaryHome.h"
#include "TestDisplay.h"
#include "app/CommandCenter.h"
#include "foundation/UserDefaults.h"
#include "hotkeys/Shortcut.h"
#include "ui/KeyboardShortcutSystem.h"

namespace quellora {
namespace {

using foundation::testing::FocusedTestWindow;
using foundation::testing::TestDisplay;
using namespace std::chrono_literals;

// A shortcut stores this key code, not a character. The tests pair 45 with the typed key n and 46
// with m.
constexpr std::uint16_t kKeyN = 45;
constexpr std::uint16_t kKeyM = 46;
// The Command flag answers to Ctrl on the keyboard and Option to Alt, so a shortcut stored with
// both is typed as "ctrl+alt+...".
constexpr appkit::ModifierFlags kCtrlAlt = appkit::kEventModifierFlagCommand | appkit::kEventModifierFlagOption;

class ShortcutsOnDisplayTest : public ::testing::Test {
 protected:
  // The members exist before this body runs, so the defaults are reset with the temporary home
  // already in place. "previousSong" is left out because the second test registers it late.
  ShortcutsOnDisplayTest() {
    foundation::UserDefaults::resetStandardUserDefaults();
    for (const char* identifier : {"playPause", "nextSong"}) {
      _center->registerCommand(Command::commandWithIdentifierTarget(identifier, _recorder));
    }
  }
  // This body runs before the members are destroyed, so the defaults are dropped while the
  // temporary home still exists.
  ~ShortcutsOnDisplayTest() override { foundation::UserDefaults::resetStandardUserDefaults(); }

  // An empty shortcut removes the key instead of storing a blank value. Tests also call this while
  // a shortcut system is alive, to see it follow the change.
  static void store(const char* key, std::optional<hotkeys::Shortcut> shortcut) {
    auto defaults = foundation::UserDefaults::standardUserDefaults();
    if (shortcut) defaults->setObject(shortcut->value(), key);
    else defaults->removeObject(key);
  }
  // Types `combination` then the marker "a" into a focused window; what the window received.
  std::vector<std::string> type(const std::string& combination) {
    // A new window for each call, so keys from an earlier call cannot show up in this answer.
    FocusedTestWindow window("editor", "Editor");
    // The marker shows when the combination has been dealt with: {"a"} alone means a shortcut took
    // the key, {"n", "a"} means it reached the window.
    EXPECT_TRUE(_display.xdotool({"key", combination, "a"}));
    return window.waitForPressedKey("a", 20s);
  }

  foundation::testing::TemporaryHome _home;
  TestDisplay _display;
  std::shared_ptr<testing::CommandRecorder> _recorder = std::make_shared<testing::CommandRecorder>();
  std::shared_ptr<CommandCenter> _center = std::make_shared<CommandCenter>();
};

TEST_F(ShortcutsOnDisplayTest, AStoredShortcutRunsItsCommandAndFollowsChanges) {
  ASSERT_TRUE(_display.isRunning());
  store("nextSong Shortcut", hotkeys::Shortcut(kKeyN, kCtrlAlt));
  auto shortcuts = std::make_shared<KeyboardShortcutSystem>(_center);

  EXPECT_EQ(type("ctrl+alt+n"), std::vector<std::string>{"a"});
  EXPECT_EQ(_recorder->waitForActions(1), std::vector<std::string>{"nextSong"});
  EXPECT_EQ(_recorder->calls.front().sender, shortcuts.get());
  EXPECT_TRUE(_recorder->calls.front().sender->isKindOfClass<KeyboardShortcutSystem>());

  store("nextSong Shortcut", hotkeys::Shortcut(kKeyM, kCtrlAlt));
  EXPECT_EQ(type("ctrl+alt+n"), (std::vector<std::string>{"n", "a"})) << "the old combination is free again";
  EXPECT_EQ(type("ctrl+alt+m"), std::vector<std::string>{"a"});
  // The recorder is not cleared between steps, so the count is the total: one run from the old
  // combination and one from the new.
  EXPECT_EQ(_recorder->waitForActions(2), (std::vector<std::string>{"nextSong", "nextSong"}));

  store("nextSong Shortcut", std::nullopt);
  EXPECT_EQ(type("ctrl+alt+m"), (std::vector<std::string>{"m", "a"}));
  // Nothing more should arrive, so there is no count to wait for. The queue runs briefly and the
  // total must still be 2.
  EXPECT_EQ(_recorder->settledActions().size(), 2u);
}

TEST_F(ShortcutsOnDisplayTest, OnlyCommandsRegisteredBeforeTheSystemGetShortcuts) {
  ASSERT_TRUE(_display.isRunning());
  store("playPause Shortcut", hotkeys::Shortcut(kKeyN, kCtrlAlt));
  store("previousSong Shortcut", hotkeys::Shortcut(kKeyM, kCtrlAlt));
  auto shortcuts = std::make_shared<KeyboardShortcutSystem>(_center);
  _center->registerCommand(Command::commandWithIdentifierTarget("previousSong", _recorder));

  EXPECT_EQ(type("ctrl+alt+m"), (std::vector<std::string>{"m", "a"}));
  EXPECT_EQ(type("ctrl+alt+n"), std::vector<std::string>{"a"});
  // This list also proves that the earlier ctrl+alt+m ran nothing, since "previousSong" would
  // stand before "playPause".
  EXPECT_EQ(_recorder->waitForActions(1), std::vector<std::string>{"playPause"});

  shortcuts.reset();
  EXPECT_EQ(type("ctrl+alt+n"), (std::vector<std::string>{"n", "a"})) << "a system that is gone holds nothing";
}

}  // namespace
}  // namespace quellora
