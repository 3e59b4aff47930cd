/*
 * Exercises Command, the menu items it makes and CommandCenter's lookup, with a small receiver as
 * the target. The receiver counts its calls and keeps the last sender, so together with the
 * application's beep count a test can tell a delivered action from a refused one. The property
 * tests change a command through its setters and watch the effect on a live menu item, on observer
 * counts or on a list of recorded notifications.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/Command.h"
#include "app/CommandCenter.h"
#include "appkit/Application.h"
#include "appkit/MenuItem.h"

namespace quellora {
namespace {

// Adds only playPause: to the actions of Object, so a command whose action is nextSong: finds
// nothing to call here.
class Receiver : public foundation::Object {
 public:
  const foundation::ActionTable& actionTable() const override {
    // Built once, on the first call, on top of the base class's table. It is static because the
    // function returns a reference that must stay valid after the call.
    static const foundation::ActionTable table(Object::actionTable(), {{"playPause:", &Receiver::playPause}});
    return table;
  }
  void playPause(foundation::Object* sender) {
    ++calls;
    lastSender = sender;
  }
  int calls = 0;
  // Compared by address only and never dereferenced, so it may point to a sender on a test's
  // stack.
  foundation::Object* lastSender = nullptr;
};

TEST(CommandTest, MadeWithIdentifierAndTargetHasTheDefaults) {
  auto receiver = std::make_shared<Receiver>();
  const auto command = Command::commandWithIdentifierTarget("playPause", receiver);
  EXPECT_EQ(command->identifier(), "playPause");
  EXPECT_EQ(command->tag(), 0u);
  // The action is derived from the identifier by adding a colon: "playPause" gives "playPause:".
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
  // The counter is static and shared with the other tests in the program, so every expectation
  // below is relative to this reading.
  long beeps = appkit::Application::beepCount();
  command->execute(&sender);
  EXPECT_EQ(receiver->calls, 0);
  // A refused command beeps once and leaves the receiver alone: 0 calls, one beep more than the
  // start.
  EXPECT_EQ(appkit::Application::beepCount(), beeps + 1);

  command->setEnabled(true);
  command->execute(&sender);
  EXPECT_EQ(receiver->calls, 1);
  EXPECT_EQ(receiver->lastSender, &sender);
  // Delivery is silent, so the count still stands at one above the start.
  EXPECT_EQ(appkit::Application::beepCount(), beeps + 1);

  // A new command starts enabled, so what stops this one is its derived action, "nextSong:", which
  // the receiver's table lacks. The second beep brings the total to beeps + 2 while calls stays at
  // 1.
  const auto unknown = Command::commandWithIdentifierTarget("nextSong", receiver);
  unknown->execute(&sender);
  EXPECT_EQ(receiver->calls, 1);
  EXPECT_EQ(appkit::Application::beepCount(), beeps + 2);
}

TEST(CommandTest, MenuItemFollowsTheCommandWithoutBeingRebuilt) {
  auto receiver = std::make_shared<Receiver>();
  const auto command = Command::commandWithIdentifierTarget("playPause", receiver);
  // Taken before any setter runs, so the later expectations hold only if this same item is updated
  // in place.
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
  // The checked flag reaches the item as a number: false is state 0, true is state 1.
  EXPECT_EQ(item->state(), 1);
  EXPECT_EQ(item->title(), "Pause");
  EXPECT_EQ(item->keyEquivalent(), "p");
  EXPECT_EQ(item->keyEquivalentModifierMask(), 0x20000u);
}

// Menus rebuilt at every opening make new items each time: an item's bindings go with it.
TEST(CommandTest, AMenuItemsBindingsEndWithTheItem) {
  auto receiver = std::make_shared<Receiver>();
  const auto command = Command::commandWithIdentifierTarget("playPause", receiver);
  // Captures by reference, so each call reads the current counts of the five properties a menu
  // item binds to.
  const auto observers = [&] {
    return std::vector<std::size_t>{command->checkedProperty().observerCount(),
                                    command->enabledProperty().observerCount(),
                                    command->keyEquivalentProperty().observerCount(),
                                    command->keyEquivalentModifierMaskProperty().observerCount(),
                                    command->titleProperty().observerCount()};
  };
  // Held to the end of the test, so one item stays bound throughout and the baseline is one
  // observer for each property.
  const auto kept = command->menuItem();
  const std::vector<std::size_t> before = observers();
  // Parentheses matter here: they make five elements of value 1, where braces would make the two
  // elements 5 and 1.
  EXPECT_EQ(before, std::vector<std::size_t>(5, 1));
  // Each pass drops its item at the closing brace. If bindings outlived their items, every count
  // would reach 1001 after the loop instead of returning to 1.
  for (int rebuild = 0; rebuild < 1000; ++rebuild) {
    const auto item = command->menuItem();
    command->setEnabled(rebuild % 2 == 0);
    ASSERT_EQ(item->isEnabled(), rebuild % 2 == 0);
  }
  EXPECT_EQ(observers(), before);
  // The last pass is number 999, which is odd, so the final call was setEnabled(false).
  EXPECT_EQ(kept->isEnabled(), false) << "the item still alive follows on";

  // An item may outlive its command: its bindings then have nothing to end.
  std::shared_ptr<appkit::MenuItem> survivor;
  {
    const auto shortLived = Command::commandWithIdentifierTarget("nextSong", receiver);
    survivor = shortLived->menuItem();
  }
  // There is nothing to compare: the check is that destroying the item after its command's last
  // reference here has gone does no harm.
  survivor.reset();
}

TEST(CommandTest, EverySetterNotifiesItsObservers) {
  auto receiver = std::make_shared<Receiver>();
  auto other = std::make_shared<Receiver>();
  const auto command = Command::commandWithIdentifierTarget("playPause", receiver);
  std::vector<std::string> heard;
  command->identifierProperty().addObserver([&](const std::string& value) { heard.push_back("identifier " + value); });
  command->tagProperty().addObserver([&](std::uint64_t value) { heard.push_back("tag " + std::to_string(value)); });
  // The target arrives as a weak pointer and must be locked before it can be compared. A wrong or
  // expired target is recorded as "target ?" and fails the comparison below.
  command->targetProperty().addObserver([&](const std::weak_ptr<foundation::Object>& value) {
    heard.push_back(value.lock() == other ? "target other" : "target ?");
  });
  command->actionProperty().addObserver([&](const std::string& value) { heard.push_back("action " + value); });
  command->contextProperty().addObserver(
      [&](const std::shared_ptr<ZVWebFrame>& value) { heard.push_back(value ? "context ?" : "context none"); });

  command->setIdentifier("nextSong");
  command->setTag(Command::kRatingTag);
  command->setTarget(other);
  command->setAction("nextSong:");
  // The context is already null by default, so this also requires that a setter notifies when the
  // value does not change.
  command->setContext(nullptr);
  // Comparing the whole list checks the values, the order and that each setter notified exactly
  // once; a missing or repeated call would change its length.
  EXPECT_EQ(heard, (std::vector<std::string>{"identifier nextSong", "tag " + std::to_string(Command::kRatingTag),
                                             "target other", "action nextSong:", "context none"}));
  EXPECT_EQ(command->identifier(), "nextSong");
  EXPECT_EQ(command->tag(), Command::kRatingTag);
  EXPECT_EQ(command->target(), other);
  EXPECT_EQ(command->action(), "nextSong:");
}

TEST(CommandCenterTest, LookUpIsExactAndTheFirstRegistrationWins) {
  CommandCenter center;
  auto receiver = std::make_shared<Receiver>();
  const auto first = center.registerCommand(Command::commandWithIdentifierTarget("likeSong", receiver));
  const auto second = center.registerCommand(Command::commandWithIdentifierTarget("likeSong", receiver));
  // A duplicate identifier is not rejected and does not replace the earlier entry: both commands
  // stay in the array.
  EXPECT_EQ(center.commandArray().size(), 2u);
  EXPECT_EQ(center.commandWithIdentifier("likeSong"), first);
  EXPECT_NE(center.commandWithIdentifier("likeSong"), second);
  // Lookup is case-sensitive, and an identifier nobody registered, the empty one included, gives
  // null.
  EXPECT_EQ(center.commandWithIdentifier("LikeSong"), nullptr);
  EXPECT_EQ(center.commandWithIdentifier(""), nullptr);
}

}  // namespace
}  // namespace quellora
