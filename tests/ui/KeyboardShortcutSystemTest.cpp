/*
 * Checks, with no display and no typed keys, how a command's identifier becomes its defaults key
 * and how a shortcut view uses that key. The key from the first part is handed to the view, which
 * must then show the shortcut stored under it.
 */
#include "ui/KeyboardShortcutSystem.h"

#include <gtest/gtest.h>

#include "KeysTestSupport.h"
#include "TemporaryHome.h"
#include "app/CommandCenter.h"
#include "foundation/UserDefaults.h"
#include "ui/ZVShortcutView.h"

namespace quellora {
namespace {

TEST(KeyboardShortcutSystemTest, ACommandsKeyIsItsIdentifierAndOneBlankThenShortcut) {
  auto recorder = std::make_shared<testing::CommandRecorder>();
  EXPECT_EQ(KeyboardShortcutSystem::userDefaultsKeyForCommand(*Command::commandWithIdentifierTarget("nextSong", recorder)),
            "nextSong Shortcut");
}

TEST(ZVShortcutViewTest, TheRowsKeyAndObjectAreTheRecordersOwn) {
  foundation::testing::TemporaryHome home;
  // Resetting after the temporary home is made keeps the shared defaults from carrying over values
  // of an earlier test.
  foundation::UserDefaults::resetStandardUserDefaults();
  auto command = Command::commandWithIdentifierTarget("nextSong", std::make_shared<testing::CommandRecorder>());
  auto view = std::make_shared<ZVShortcutView>();
  view->setRepresentedObject(command);
  view->setUserDefaultsKey(KeyboardShortcutSystem::userDefaultsKeyForCommand(*command));
  EXPECT_EQ(view->associatedUserDefaultsKey(), "nextSong Shortcut");
  EXPECT_EQ(view->representedObject(), command);

  // The value is stored after the view got its key, so the title below has to reflect a later
  // change.
  foundation::UserDefaults::standardUserDefaults()->setObject(
      hotkeys::Shortcut(45, appkit::kEventModifierFlagCommand).value(), "nextSong Shortcut");
  EXPECT_EQ(view->buttonCell()->title(), "Ctrl+N");
  view->setUserDefaultsKey(std::nullopt);
  EXPECT_EQ(view->userDefaultsKey(), std::nullopt);
  foundation::UserDefaults::resetStandardUserDefaults();
}

}  // namespace
}  // namespace quellora
