#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/Command.h"
#include "app/CommandCenter.h"
#include "appkit/Application.h"
#include "appkit/MenuItem.h"

namespace quellora {
namespace {

class Receiver : public foundation::Object {
 public:
  const foundation::ActionTable& actionTable() const override {
    static const foundation::ActionTable table(Object::actionTable(), {{"playPause:", &Receiver::playPause}});
    return table;
  }
  void playPause(foundation::Object* sender) {
    ++calls;
    lastSender = sender;
  }
  int calls = 0;
  foundation::Object* lastSender = nullptr;
};

TEST(CommandTest, MadeWithIdentifierAndTargetHasTheDefaults) {
  auto receiver = std::make_shared<Receiver>();
  const auto command = Command::commandWithIdentifierTarget("playPause", receiver);
  EXPECT_EQ(command->identifier(), "playPause");
  EXPECT_EQ(command->tag(), 0u);
  EXPECT_EQ(command->action(), "playPause:");
  EXPECT_EQ(command->keyEquivalent(), "");
  EXPECT_EQ(command->keyEquivalentModifierMask(), 0u);
  EXPECT_TRUE(command->isEnabled());
  EXPECT_FALSE(command->isChecked());
  EXPECT_EQ(command->context(), nullptr);
  // No string-table entry: the identifier is the title, and the description key comes back.
  EXPECT_EQ(command->title(), "playPause");
  EXPECT_EQ(command->description(), "playPause Description");

  const auto withKey = Command::commandWithIdentifierTargetKeyModifier("goToLauncher", receiver, "l", 0x100000);
  EXPECT_EQ(withKey->keyEquivalent(), "l");
  EXPECT_EQ(withKey->keyEquivalentModifierMask(), 0x100000u);
  EXPECT_EQ(withKey->tag(), 0u);
}

TEST(CommandTest, ExecuteReachesTheTargetOnlyWhenEnabledAndImplemented) {
  auto receiver = std::make_shared<Receiver>();
  const auto command = Command::commandWithIdentifierTargetTag("playPause", receiver, Command::kPlaybackTag);
  foundation::Object sender;

  command->setEnabled(false);
  long beeps = appkit::Application::beepCount();
  command->execute(&sender);
  EXPECT_EQ(receiver->calls, 0);
  EXPECT_EQ(appkit::Application::beepCount(), beeps + 1);

  command->setEnabled(true);
  command->execute(&sender);
  EXPECT_EQ(receiver->calls, 1);
  EXPECT_EQ(receiver->lastSender, &sender);
  EXPECT_EQ(appkit::Application::beepCount(), beeps + 1);

  const auto unknown = Command::commandWithIdentifierTarget("nextSong", receiver);
  unknown->execute(&sender);
  EXPECT_EQ(receiver->calls, 1);
  EXPECT_EQ(appkit::Application::beepCount(), beeps + 2);
}

TEST(CommandTest, MenuItemFollowsTheCommandWithoutBeingRebuilt) {
  auto receiver = std::make_shared<Receiver>();
  const auto command = Command::commandWithIdentifierTarget("playPause", receiver);
  const auto item = command->menuItem();
  EXPECT_EQ(item->target(), receiver);
  EXPECT_EQ(item->action(), "playPause:");
  EXPECT_EQ(item->title(), "playPause");
  EXPECT_TRUE(item->isEnabled());
  EXPECT_EQ(item->state(), 0);

  command->setEnabled(false);
  command->setChecked(true);
  command->setTitle("Pause");
  command->setKeyEquivalent("p");
  command->setKeyEquivalentModifierMask(0x20000);
  EXPECT_FALSE(item->isEnabled());
  EXPECT_EQ(item->state(), 1);
  EXPECT_EQ(item->title(), "Pause");
  EXPECT_EQ(item->keyEquivalent(), "p");
  EXPECT_EQ(item->keyEquivalentModifierMask(), 0x20000u);
}

TEST(CommandCenterTest, LookUpIsExactAndTheFirstRegistrationWins) {
  CommandCenter center;
  auto receiver = std::make_shared<Receiver>();
  const auto first = center.registerCommand(Command::commandWithIdentifierTarget("likeSong", receiver));
  const auto second = center.registerCommand(Command::commandWithIdentifierTarget("likeSong", receiver));
  EXPECT_EQ(center.commandArray().size(), 2u);
  EXPECT_EQ(center.commandWithIdentifier("likeSong"), first);
  EXPECT_NE(center.commandWithIdentifier("likeSong"), second);
  EXPECT_EQ(center.commandWithIdentifier("LikeSong"), nullptr);
  EXPECT_EQ(center.commandWithIdentifier(""), nullptr);
}

}  // namespace
}  // namespace quellora
