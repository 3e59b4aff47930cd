/*
 * Exercises menus without a user: items are performed by index, key events are sent through the
 * application, and pop-up menus are answered by a callback that plays the user's pick. Recording
 * targets note each action they receive, so a test can tell both who was called and how often.
 * Enabled state is worked out from action, target, submenu and validation when `update` runs,
 * unless auto-enabling is off. The delegate, main menu and menu responder are set on the one
 * shared application, so a later step in a test sees what an earlier one left there.
 */
#include <gtest/gtest.h>

#include "AppKitTestSupport.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/View.h"
#include "foundation/Object.h"

namespace appkit {
namespace {

using testing::AppKitTest;
using testing::RecordingTarget;

// The same string serves as both of the event's key strings, so Shift is expressed by `flags`
// alone and not by the letter's case.
std::shared_ptr<Event> keyDown(const std::string& key, ModifierFlags flags) {
  return Event::keyEvent(Event::Type::KeyDown, flags, key, key, 0);
}

// A target whose validation enables "playPause:" only while `playing` allows it.
class ValidatingTarget : public RecordingTarget, public MenuItemValidation {
 public:
  // The answer given for whichever item is asked about; the action is not looked at.
  bool allowed = true;
  std::vector<std::string> asked;
  bool validateMenuItem(MenuItem& item) override {
    // Keeps the actions in the order asked, which shows both which items were validated and how
    // many times.
    asked.push_back(item.action());
    return allowed;
  }
};

class MenuTest : public AppKitTest {};

TEST_F(MenuTest, ItemsFollowBoundPropertiesWithoutBeingRebuilt) {
  foundation::ObservableProperty<bool> checked(false);
  foundation::ObservableProperty<bool> enabled(true);
  foundation::ObservableProperty<std::string> keyEquivalent("p");
  foundation::ObservableProperty<ModifierFlags> mask(kEventModifierFlagCommand);
  foundation::ObservableProperty<std::string> title("Play");
  auto item = std::make_shared<MenuItem>();
  foundation::bindProperty(checked, item, &MenuItem::setState);
  foundation::bindProperty(enabled, item, &MenuItem::setEnabled);
  foundation::bindProperty(keyEquivalent, item, &MenuItem::setKeyEquivalent);
  foundation::bindProperty(mask, item, &MenuItem::setKeyEquivalentModifierMask);
  foundation::bindProperty(title, item, &MenuItem::setTitle);
  // Binding pushes the property's current value at once: the item has its title before any `set`
  // call.
  EXPECT_EQ(item->title(), "Play");
  EXPECT_EQ(item->state(), 0);

  // From here only the properties are touched. Each new value has to arrive in the same item, with
  // the bool becoming the state 0 or 1.
  checked.set(true);
  enabled.set(false);
  keyEquivalent.set("l");
  mask.set(kEventModifierFlagCommand | kEventModifierFlagShift);
  title.set("Pause");
  EXPECT_EQ(item->state(), 1);
  EXPECT_FALSE(item->isEnabled());
  EXPECT_EQ(item->keyEquivalent(), "l");
  EXPECT_EQ(item->keyEquivalentModifierMask(), kEventModifierFlagCommand | kEventModifierFlagShift);
  EXPECT_EQ(item->title(), "Pause");
}

TEST_F(MenuTest, ActionReachesItsTargetOrTravelsTheResponderChain) {
  auto menu = std::make_shared<Menu>("Controls");
  auto target = std::make_shared<RecordingTarget>();
  auto direct = menu->addItemWithTitle("Play", "playPause:", "");
  direct->setTarget(target);
  // Without a target, this item depends on the responder chain set up below.
  auto chained = menu->addItemWithTitle("Next", "next:", "");

  // With no target the action goes to the key window's first responder's chain: a view, its
  // superview, the window, its controller... Here a view controller-like responder sits above.
  auto window = makeWindow();
  auto responder = std::make_shared<RecordingTarget>();
  auto field = std::make_shared<View>();
  window->contentView()->addSubview(field);
  window->makeKeyAndOrderFront(nullptr);
  window->setNextResponder(responder);  // after the window comes `responder`
  // Making the window its own first responder starts the chain at the window, so the next stop is
  // `responder`. The field in the content view is not on that path.
  ASSERT_TRUE(window->makeFirstResponder(window));

  // Each action must arrive in one place only: "playPause:" at the explicit target without passing
  // along the chain, and "next:" at `responder`. The call counts below would show a double
  // delivery.
  EXPECT_TRUE(menu->performActionForItemAtIndex(0));
  EXPECT_TRUE(menu->performActionForItemAtIndex(1));
  ASSERT_EQ(target->calls.size(), 1u);
  EXPECT_EQ(target->calls[0].action, "playPause:");
  EXPECT_EQ(target->calls[0].sender, direct.get());
  ASSERT_EQ(responder->calls.size(), 1u);
  EXPECT_EQ(responder->calls[0].action, "next:");

  // An explicit target that lacks the action gets nothing, and the item shows disabled.
  auto wrong = menu->addItemWithTitle("Wrong", "doesNotExist:", "");
  wrong->setTarget(target);
  EXPECT_FALSE(menu->performActionForItemAtIndex(2));
  // No `update` call stands between: the disabled state can be read right after the refused
  // attempt.
  EXPECT_FALSE(wrong->isEnabled());
}

TEST_F(MenuTest, ActionWithNoTargetReachesTheApplicationDelegate) {
  auto delegate = std::make_shared<RecordingTarget>();
  Application::sharedApplication()->setDelegate(delegate);
  auto menu = std::make_shared<Menu>();
  menu->addItemWithTitle("Play", "playPause:", "");
  // No window is made in this test and the item has no target, so the delegate is what answers.
  EXPECT_TRUE(menu->performActionForItemAtIndex(0));
  ASSERT_EQ(delegate->calls.size(), 1u);
  // Gone delegate: nobody answers, the item is disabled.
  Application::sharedApplication()->setDelegate(nullptr);
  // Enabled state is worked out on `update`, so the lost delegate shows in the item once this has
  // run.
  menu->update();
  EXPECT_FALSE(menu->itemAtIndex(0)->isEnabled());
}

TEST_F(MenuTest, AutoEnablingFollowsActionsTargetsAndValidation) {
  auto menu = std::make_shared<Menu>();
  auto target = std::make_shared<ValidatingTarget>();
  // An empty action leaves the item nothing to send, so auto-enabling turns it off.
  auto noAction = menu->addItemWithTitle("Station", "", "");
  auto validated = menu->addItemWithTitle("Play", "playPause:", "");
  validated->setTarget(target);
  auto orphan = menu->addItemWithTitle("Orphan", "noOneHasThis:", "");
  auto parent = menu->addItemWithTitle("Go", "", "");
  // This item has no action either, but its submenu is enough to keep it enabled.
  parent->setSubmenu(std::make_shared<Menu>("Go"));
  menu->addItem(MenuItem::separatorItem());

  menu->update();
  EXPECT_FALSE(noAction->isEnabled());
  EXPECT_TRUE(validated->isEnabled());
  EXPECT_FALSE(orphan->isEnabled());
  EXPECT_TRUE(parent->isEnabled());
  // One update asks the target exactly once, and only about the item that names it as target.
  EXPECT_EQ(target->asked, std::vector<std::string>{"playPause:"});

  target->allowed = false;
  menu->update();
  EXPECT_FALSE(validated->isEnabled());
  // Validation also guards the performing of an item: the action is held back and the target's
  // call list stays empty.
  EXPECT_FALSE(menu->performActionForItemAtIndex(1));
  EXPECT_TRUE(target->calls.empty());

  // Without auto-enabling, the flags stay as set.
  menu->setAutoenablesItems(false);
  // The same item came out disabled under auto-enabling above, so a flag that survives `update`
  // proves the automatic pass is off.
  noAction->setEnabled(true);
  menu->update();
  EXPECT_TRUE(noAction->isEnabled());
}

TEST_F(MenuTest, KeyEquivalentFiresItsItemWithExactlyItsModifiers) {
  auto app = Application::sharedApplication();
  auto mainMenu = std::make_shared<Menu>("Main");
  auto go = mainMenu->addItemWithTitle("Go", "", "");
  go->setSubmenu(std::make_shared<Menu>("Go"));
  auto target = std::make_shared<RecordingTarget>();
  // The item sits one level down, so the search for a key equivalent has to descend into submenus.
  // No modifier mask is set, and the cases below show that Command alone is then required.
  auto launcher = go->submenu()->addItemWithTitle("Launcher", "playPause:", "l");
  launcher->setTarget(target);
  auto shifted = go->submenu()->addItemWithTitle("Next", "next:", "N");  // upper case: Shift too
  shifted->setTarget(target);
  // Key events sent to the application find these items through its main menu.
  app->setMainMenu(mainMenu);

  struct Case {
    std::string key;
    ModifierFlags flags;
    const char* fired;  // null: no item fires
  };
  // Both missing and extra modifiers must prevent a match. For "l", Command fires, no modifier and
  // Command with Option do not; the numeric pad flag is ignored. The item made with "N" answers to
  // "n" with Command and Shift, but not with Command alone.
  const Case cases[] = {
      {"l", kEventModifierFlagCommand, "playPause:"},
      {"l", kEventModifierFlagCommand | kEventModifierFlagNumericPad, "playPause:"},  // not a modifier key
      {"l", 0, nullptr},
      {"l", kEventModifierFlagCommand | kEventModifierFlagOption, nullptr},
      {"k", kEventModifierFlagCommand, nullptr},
      {"n", kEventModifierFlagCommand | kEventModifierFlagShift, "next:"},
      {"n", kEventModifierFlagCommand, nullptr},
  };
  for (const Case& c : cases) {
    // One target serves all the cases, so calls from the previous one must be gone before the next
    // key.
    target->calls.clear();
    app->sendEvent(keyDown(c.key, c.flags));
    if (c.fired) {
      ASSERT_EQ(target->calls.size(), 1u) << c.key << " " << std::hex << c.flags;
      EXPECT_EQ(target->calls[0].action, c.fired);
    } else {
      EXPECT_TRUE(target->calls.empty()) << c.key << " " << std::hex << c.flags;
    }
  }
  // The last case sends Command alone, and those flags stay readable after the event is handled.
  EXPECT_EQ(Event::currentModifierFlags(), kEventModifierFlagCommand);  // of the last event

  // A disabled item's equivalent does nothing.
  launcher->setTarget(nullptr);
  // With neither target nor action the item has nothing to send, which disables it without a call
  // to `setEnabled`.
  launcher->setAction("");
  target->calls.clear();
  app->sendEvent(keyDown("l", kEventModifierFlagCommand));
  EXPECT_TRUE(target->calls.empty());
}

// Counts openings and closings and can step in while the menu opens, either to change its items or
// to cancel it.
class OpeningDelegate : public foundation::Object, public MenuDelegate {
 public:
  int opened = 0;
  int closed = 0;
  bool cancel = false;
  std::function<void(Menu&)> onOpen;
  void menuWillOpen(Menu& menu) override {
    ++opened;
    // The hook runs before the cancel, so a cancelled menu has still been rebuilt by then.
    if (onOpen) onOpen(menu);
    if (cancel) menu.cancelTrackingWithoutAnimation();
  }
  void menuDidClose(Menu&) override { ++closed; }
};

TEST_F(MenuTest, OpeningAMenuTellsItsDelegateAndSendsThePickedItem) {
  auto app = Application::sharedApplication();
  auto menu = std::make_shared<Menu>("AirPlay");
  auto delegate = std::make_shared<OpeningDelegate>();
  menu->setDelegate(delegate);
  auto target = std::make_shared<RecordingTarget>();
  // menuWillOpen: rebuilds the menu; the pick sees the rebuilt items.
  delegate->onOpen = [&](Menu& m) {
    // The menu starts empty and is filled here, so the item picked later exists only because the
    // delegate ran first.
    m.removeAllItems();
    m.addItemWithTitle("Kitchen", "playPause:", "")->setTarget(target);
  };
  std::vector<std::string> seen;
  // Stands in for the user: it receives the open menu and returns the item to pick. Tracking is on
  // while it runs and off again once the pop-up call has returned.
  app->setMenuResponder([&](Menu& m) {
    EXPECT_TRUE(m.isTracking());
    for (const auto& item : m.items()) seen.push_back(item->title());
    return m.itemAtIndex(0);
  });
  auto window = makeWindow();
  auto button = std::make_shared<View>(Rect(10, 20, 30, 30));
  window->contentView()->addSubview(button);
  EXPECT_TRUE(menu->popUpMenuPositioningItem(nullptr, Point{0, 30}, button.get()));
  EXPECT_EQ(seen, std::vector<std::string>{"Kitchen"});
  EXPECT_EQ(delegate->opened, 1);
  // Each opening is matched by one closing, also when an item was picked.
  EXPECT_EQ(delegate->closed, 1);
  EXPECT_EQ(target->calls.size(), 1u);
  EXPECT_FALSE(menu->isTracking());
  // The point is given in the button's coordinates, so its origin is added: 10 + 0 and 20 + 30
  // give 10, 50.
  EXPECT_EQ(menu->lastPopUpLocation(), (Point{10, 50}));

  // Cancelled while opening: the responder is not asked, nothing is sent.
  delegate->cancel = true;
  bool asked = false;
  app->setMenuResponder([&](Menu&) {
    asked = true;
    return menu->itemAtIndex(0);
  });
  // A null view and a zero point are accepted as a position.
  EXPECT_FALSE(menu->popUpMenuPositioningItem(nullptr, Point{}, nullptr));
  EXPECT_FALSE(asked);
  // The target is the same throughout this test, so the count stays at the 1 left by the first
  // pick.
  EXPECT_EQ(target->calls.size(), 1u);

  // A pick from another menu is refused.
  delegate->cancel = false;
  // Cancelling must be off again here, or the call would fail for that reason and not because of
  // the foreign item.
  auto stranger = std::make_shared<Menu>();
  stranger->addItemWithTitle("Elsewhere", "next:", "")->setTarget(target);
  app->setMenuResponder([&](Menu&) { return stranger->itemAtIndex(0); });
  EXPECT_FALSE(menu->popUpMenuPositioningItem(nullptr, Point{}, nullptr));
  EXPECT_EQ(target->calls.size(), 1u);

  // Headless without a responder: one line on standard error, nothing chosen.
  app->setMenuResponder(nullptr);
  ::testing::internal::CaptureStderr();
  // With nobody to choose, the call returns false at once instead of waiting, and the message
  // names the menu by its title.
  EXPECT_FALSE(menu->popUpMenuPositioningItem(nullptr, Point{}, nullptr));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("menu \"AirPlay\""), std::string::npos) << log;
}

TEST_F(MenuTest, ItemsBelongToOneMenuAndIndicesStayConsistent) {
  auto menu = std::make_shared<Menu>();
  auto first = menu->addItemWithTitle("Controls", "", "");
  auto second = std::make_shared<MenuItem>("Check for Updates\xE2\x80\xA6", "checkForUpdates:", "");
  EXPECT_TRUE(menu->insertItem(second, 0));
  // Inserting at 0 moves the earlier item from index 0 to 1.
  EXPECT_EQ(menu->indexOfItem(first), 1);
  EXPECT_EQ(menu->itemWithTitle("Controls"), first);
  EXPECT_EQ(menu->indexOfItemWithTitle("Missing"), -1);
  EXPECT_EQ(second->menu(), menu);

  auto other = std::make_shared<Menu>();
  EXPECT_FALSE(other->addItem(second));  // still in `menu`
  // The menu holds two items, so index 5 is past the end and the insertion is refused rather than
  // moved to the last place.
  EXPECT_FALSE(menu->insertItem(std::make_shared<MenuItem>(), 5));
  menu->removeItemAtIndex(0);
  EXPECT_EQ(second->menu(), nullptr);
  // Removal cleared the item's link to its old menu, which is what lets another menu take it.
  EXPECT_TRUE(other->addItem(second));
  menu->removeAllItems();
  EXPECT_EQ(menu->numberOfItems(), 0);
  // Clearing a menu releases its items in the same way as removing them one by one.
  EXPECT_EQ(first->menu(), nullptr);
}

TEST_F(MenuTest, ACustomViewIsInOneItemAtATime) {
  auto nowPlaying = std::make_shared<View>(Rect(0, 0, 240, 60));
  auto container = std::make_shared<View>();
  container->addSubview(nowPlaying);
  auto first = std::make_shared<MenuItem>();
  auto second = std::make_shared<MenuItem>();
  first->setView(nowPlaying);
  // Giving the view to an item takes it out of the container it was in.
  EXPECT_EQ(nowPlaying->superview(), nullptr);
  EXPECT_EQ(nowPlaying->enclosingMenuItem(), first);
  second->setView(nowPlaying);  // the menu is rebuilt with a new item for the same view
  // The second item takes the view over and the first is left without one, so view and item always
  // agree about each other.
  EXPECT_EQ(first->view(), nullptr);
  EXPECT_EQ(second->view(), nowPlaying);
  EXPECT_EQ(nowPlaying->enclosingMenuItem(), second);
  second->setView(nullptr);
  EXPECT_EQ(nowPlaying->enclosingMenuItem(), nullptr);
}

TEST_F(MenuTest, WindowsMenuListsWindowsAndKeepsAHiddenOneWhenAsked) {
  auto app = Application::sharedApplication();
  auto window = makeWindow("Quellora");
  window->makeKeyAndOrderFront(nullptr);
  // Ordering a window to the front is enough to list it; `orderOut` then takes it off the list
  // again.
  ASSERT_TRUE(app->isInWindowsMenu(*window));
  window->orderOut(nullptr);
  EXPECT_FALSE(app->isInWindowsMenu(*window));
  // Listing the window does not show it: the entry exists while the window stays hidden.
  app->addWindowsItem(window, "Quellora", false);
  EXPECT_TRUE(app->isInWindowsMenu(*window));
  EXPECT_FALSE(window->isVisible());
  // Picking the entry brings the window back.
  auto item = app->windowsMenu()->itemWithTitle("Quellora");
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(app->windowsMenu()->performActionForItemAtIndex(app->windowsMenu()->indexOfItem(item)));
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->isKeyWindow());

  auto excluded = makeWindow("Chooser");
  // Set before the window is shown, since showing it is what would list it.
  excluded->setExcludedFromWindowsMenu(true);
  excluded->orderFront(nullptr);
  EXPECT_FALSE(app->isInWindowsMenu(*excluded));
}

}  // namespace
}  // namespace appkit
