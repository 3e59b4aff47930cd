/*
 * Exercises the process's shared Application and the table through which its class lets methods be
 * added or replaced, then its delegate, instance lock, hiding, activation and run loop. State
 * carries over from test to test: AppKitTest's TearDown closes windows and clears the menus and
 * the delegate, but replaced methods, observers and the activation policy have to be put back by
 * the test that changed them. RecordingDelegate logs calls as strings, so tests can compare both
 * what happened and in which order.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "AppKitTestSupport.h"
#include "TemporaryHome.h"
#include "appkit/ApplicationInstance.h"
#include "appkit/Menu.h"
#include "foundation/DispatchQueue.h"
#include "foundation/DistributedNotificationCenter.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"

namespace appkit {
namespace {

using testing::AppKitTest;

class ApplicationTest : public AppKitTest {};

// The start-up patch's shape: a flag set around the saved sendEvent:, two added methods, and a
// terminate: that never calls the original.
TEST_F(ApplicationTest, SendEventAndTerminateAreReplaceableAndMethodsAddable) {
  auto app = Application::sharedApplication();
  ApplicationClass* cls = ApplicationClass::named("NSApplication");
  ASSERT_EQ(cls, &app->applicationClass());
  EXPECT_EQ(ApplicationClass::named("NoSuchApplication"), nullptr);

  // The added methods stay in the class table after this test, so the flag they use is static and
  // outlives it; a local captured by reference would dangle.
  static bool handling = false;
  std::vector<bool> seenDuringDispatch;
  ASSERT_TRUE(cls->addMethod("isHandlingSendEvent", [](Application&, const foundation::Value&) { return foundation::Value(handling); }));
  ASSERT_TRUE(cls->addMethod("setHandlingSendEvent:", [](Application&, const foundation::Value& flag) {
    handling = flag.boolValue();
    return foundation::Value();
  }));
  EXPECT_FALSE(cls->addMethod("isHandlingSendEvent", nullptr));  // already there
  EXPECT_TRUE(app->hasMethod("setHandlingSendEvent:"));
  EXPECT_TRUE(app->hasMethod("terminate:"));
  EXPECT_FALSE(app->hasMethod("noSuchMethod:"));
  // An added method is no action: nothing in the chain takes it.
  EXPECT_EQ(app->targetForAction("setHandlingSendEvent:", nullptr, nullptr), nullptr);

  // The replacement has to call the original, which is known only once replaceSendEvent() returns.
  // The shared holder breaks that circle: the lambda copies the pointer, and the assignment fills
  // what it points to before any event is sent.
  auto saved = std::make_shared<ApplicationClass::SendEvent>();
  *saved = cls->replaceSendEvent([saved](Application& self, const std::shared_ptr<Event>& event) {
    self.invoke("setHandlingSendEvent:", true);
    (*saved)(self, event);
    self.invoke("setHandlingSendEvent:", false);
  });
  int terminations = 0;
  auto savedTerminate = cls->replaceTerminate([&](Application&, foundation::Object*) { ++terminations; });

  // The standard dispatch still runs inside: a key equivalent reaches its item, with the flag up.
  auto target = std::make_shared<testing::RecordingTarget>();
  auto menu = std::make_shared<Menu>();
  menu->addItemWithTitle("Play", "playPause:", "p")->setTarget(target);
  app->setMainMenu(menu);
  app->sendEvent(Event::keyEvent(Event::Type::KeyDown, kEventModifierFlagCommand, "p", "p", 35));
  EXPECT_EQ(target->calls.size(), 1u);
  EXPECT_FALSE(app->invoke("isHandlingSendEvent")->boolValue());

  // The Quit item reaches the replacement; the standard termination never runs.
  auto quit = menu->addItemWithTitle("Quit", "terminate:", "q");
  // Quit has no target of its own, so terminate: has to be resolved to the application, where the
  // replacement only counts it.
  EXPECT_TRUE(menu->performActionForItemAtIndex(menu->indexOfItem(quit)));
  EXPECT_EQ(terminations, 1);
  EXPECT_FALSE(app->isTerminated());

  // Later tests share this class: the terminate: replacement refers to the local counter, and the
  // run test needs the standard termination.
  cls->replaceSendEvent(*saved);
  cls->replaceTerminate(savedTerminate);
}

TEST_F(ApplicationTest, SendEventReplacementSeesEveryEvent) {
  auto app = Application::sharedApplication();
  ApplicationClass& cls = app->applicationClass();
  std::vector<Event::Type> seen;
  // This replacement records and does not forward, so neither event gets the standard dispatch. It
  // holds seen by reference and is taken out before the check, while the vector still exists.
  auto original = cls.replaceSendEvent([&](Application&, const std::shared_ptr<Event>& event) { seen.push_back(event->type()); });
  app->sendEvent(Event::keyEvent(Event::Type::KeyDown, 0, "a", "a", 0));
  app->sendEvent(Event::otherEvent(Event::Type::SystemDefined, 8, 0x100A00));
  cls.replaceSendEvent(original);
  EXPECT_EQ(seen, (std::vector<Event::Type>{Event::Type::KeyDown, Event::Type::SystemDefined}));
}

TEST_F(ApplicationTest, SubclassesHaveTablesOfTheirOwn) {
  class CustomApplication : public Application {};
  auto& custom = ApplicationClass::registerSubclass("ZVTestApplication", [] { return std::make_shared<CustomApplication>(); });
  EXPECT_EQ(ApplicationClass::named("ZVTestApplication"), &custom);
  EXPECT_NE(&custom, &ApplicationClass::standard());
  EXPECT_TRUE(custom.addMethod("onlyHere", [](Application&, const foundation::Value&) { return foundation::Value(1); }));
  // The shared application uses another class table, so the method added to the subclass is
  // unknown here and invoke() returns an empty optional.
  EXPECT_FALSE(Application::sharedApplication()->invoke("onlyHere").has_value());
  EXPECT_TRUE(foundation::classFromString("ZVTestApplication"));
}

class RecordingDelegate : public foundation::Object, public ApplicationDelegate {
 public:
  std::vector<std::string> calls;
  std::shared_ptr<Menu> dock = std::make_shared<Menu>("Dock");
  void applicationDidFinishLaunching(const std::string& name) override { calls.push_back(name); }
  void applicationWillTerminate(const std::string& name) override { calls.push_back(name); }
  bool applicationShouldHandleReopen(Application&, bool hasVisibleWindows) override {
    calls.push_back(hasVisibleWindows ? "reopen visible" : "reopen hidden");
    // reopen() passes this answer on, so the tests can tell it from the true that comes back when
    // no delegate is set.
    return false;
  }
  std::shared_ptr<Menu> applicationDockMenu(Application&) override { return dock; }
};

TEST_F(ApplicationTest, DelegateHearsLaunchReopenDockMenuAndTermination) {
  auto app = Application::sharedApplication();
  auto delegate = std::make_shared<RecordingDelegate>();
  app->setDelegate(delegate);
  app->finishLaunching();
  EXPECT_FALSE(app->reopen(false));
  EXPECT_EQ(app->dockMenu(), delegate->dock);
  // The will-terminate notification posted by anyone reaches the delegate.
  foundation::NotificationCenter::defaultCenter().post(kApplicationWillTerminateNotification, app);
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{kApplicationDidFinishLaunchingNotification, "reopen hidden",
                                                       kApplicationWillTerminateNotification}));
  // Without a delegate the second launch adds nothing to the three entries, the dock menu is null
  // and reopen() falls back to true.
  app->setDelegate(nullptr);
  app->finishLaunching();
  EXPECT_EQ(delegate->calls.size(), 3u);
  EXPECT_EQ(app->dockMenu(), nullptr);
  EXPECT_TRUE(app->reopen(true));
}

// One instance per user folder: a later start finds the lock held, is refused and asks the running
// instance to reopen, which it does once launched; a request naming another folder's lock reopens
// nothing; the lock file is never emptied and goes with its holder.
TEST_F(ApplicationTest, ALaterStartHandsOverToTheRunningInstanceWhichReopens) {
  foundation::testing::TemporaryHome home;
  const std::string lock = home / "Quellora.lock";
  auto app = Application::sharedApplication();
  auto delegate = std::make_shared<RecordingDelegate>();
  app->setDelegate(delegate);
  auto running = ApplicationInstance::claim(lock);
  ASSERT_TRUE(running);
  // Writes a marker into the lock file while it is held; the refused claim and the new one after
  // release must both leave it there.
  std::ofstream(lock) << "kept";
  app->finishLaunching();
  // Drops the launch entry, so that the wait below can end only on a reopen.
  delegate->calls.clear();

  foundation::DistributedNotificationCenter::defaultCenter().post(ApplicationInstance::kReopenNotification,
                                                                  home / "Other.lock");
  EXPECT_FALSE(ApplicationInstance::claim(lock));
  // Notifications arrive in order: the other folder's request came first.
  EXPECT_TRUE(foundation::RunLoop::main().runUntil([&] { return !delegate->calls.empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"reopen hidden"}));

  running.reset();
  EXPECT_TRUE(ApplicationInstance::claim(lock));
  std::ifstream file(lock);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()), "kept");
}

TEST_F(ApplicationTest, HideAndUnhidePostTheirNotificationsOnce) {
  auto app = Application::sharedApplication();
  std::vector<std::string> posted;
  auto& center = foundation::NotificationCenter::defaultCenter();
  auto hidden = center.addObserver("NSApplicationDidHideNotification", nullptr,
                                   [&](const foundation::Notification& n) { posted.push_back(n.name); });
  auto shown = center.addObserver("NSApplicationDidUnhideNotification", nullptr,
                                  [&](const foundation::Notification& n) { posted.push_back(n.name); });
  // Six calls give four notifications: the second hide and the second unhide change nothing, while
  // activation counts as the last unhide.
  app->hide(nullptr);
  app->hide(nullptr);
  EXPECT_TRUE(app->isHidden());
  app->unhide(nullptr);
  app->unhide(nullptr);
  // Bringing a hidden application forward unhides it.
  app->hide(nullptr);
  app->activateIgnoringOtherApps(true);
  EXPECT_FALSE(app->isHidden());
  EXPECT_EQ(posted, (std::vector<std::string>{"NSApplicationDidHideNotification", "NSApplicationDidUnhideNotification",
                                              "NSApplicationDidHideNotification", "NSApplicationDidUnhideNotification"}));
  // Both observers write to the local vector, so they must leave the process-wide center before it
  // is destroyed.
  center.removeObserver(hidden);
  center.removeObserver(shown);
}

TEST_F(ApplicationTest, ActivationPolicyAndActivation) {
  auto app = Application::sharedApplication();
  EXPECT_TRUE(app->setActivationPolicy(ApplicationActivationPolicy::Accessory));
  EXPECT_EQ(app->activationPolicy(), ApplicationActivationPolicy::Accessory);
  app->activateIgnoringOtherApps(true);
  EXPECT_TRUE(app->isActive());
  // TearDown does not reset the policy, so the test returns it to Regular itself.
  app->setActivationPolicy(ApplicationActivationPolicy::Regular);
}

// Last in this file: the shared application stays terminated afterwards.
TEST_F(ApplicationTest, RunServesTheMainQueueUntilTheStandardTerminate) {
  auto app = Application::sharedApplication();
  auto delegate = std::make_shared<RecordingDelegate>();
  app->setDelegate(delegate);
  // Queued before run() so that the block executes from inside the loop: isRunning() is then true,
  // and terminate() is what lets run() return.
  foundation::DispatchQueue::main().async([app] {
    EXPECT_TRUE(app->isRunning());
    app->terminate(nullptr);
  });
  app->run();
  EXPECT_FALSE(app->isRunning());
  EXPECT_TRUE(app->isTerminated());
  // run() finishes launching by itself, as this test never calls finishLaunching(); the delegate
  // hears of that first and of the termination last.
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{kApplicationDidFinishLaunchingNotification,
                                                       kApplicationWillTerminateNotification}));
}

}  // namespace
}  // namespace appkit
