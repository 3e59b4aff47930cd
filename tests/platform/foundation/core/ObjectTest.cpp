/*
 * Checks the base class for objects that take actions by name, the registry of classes, the guards
 * for one-time set-up and shared instances, and properties that can be observed. Small player
 * classes record each action in a log, so the tests can see which method a selector reached. The
 * threaded tests hold their threads at a barrier so that the calls collide, then join them before
 * looking at the results. The property tests change a value and check who hears of it, in which
 * order, and what happens when an observer or a bound object goes away.
 */
#include "foundation/Object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Format.h"

namespace foundation {
namespace {

namespace appkit {

class Player : public Object {
 public:
  // The table is built once, on first use, and starts from the base class's table, so inherited
  // actions are found as well. Selectors with a colon are tied to methods that take the sender,
  // those without to methods that take nothing.
  const ActionTable& actionTable() const override {
    static const ActionTable table(Object::actionTable(), {
                                                              {"playPause:", &Player::playPause},
                                                              {"next:", &Player::next},
                                                              {"stop", &Player::stop},
                                                          });
    return table;
  }
  // The sender's class goes into the log to show that the sender arrived. It may be null and is
  // then written as "nil".
  void playPause(Object* sender) { log += "playPause<" + (sender ? sender->className() : "nil") + ">"; }
  void next(Object*) { log += "next"; }
  void stop() { log += "stop"; }

  std::string log;
};

class RadioPlayer : public Player {
 public:
  const ActionTable& actionTable() const override {
    // "next:" is tied here to a method with another name. It is the entry in this table that
    // replaces the inherited one, not a virtual function.
    static const ActionTable table(Player::actionTable(), {
                                                              {"next:", &RadioPlayer::skipStation},
                                                              {"like:", &RadioPlayer::like},
                                                          });
    return table;
  }
  void skipStation(Object*) { log += "skipStation"; }
  void like(Object*) { log += "like"; }
};

// Has no action table of its own, so it does not answer to the players' selectors. It serves as a
// sender and as the target of bindings.
class MenuItem : public Object {
 public:
  void setTitle(const std::string& title) { _title = title; }
  const std::string& title() const { return _title; }

 private:
  std::string _title;
};

}  // namespace appkit

using appkit::MenuItem;
using appkit::Player;
using appkit::RadioPlayer;

TEST(ObjectTest, ActionsAreFoundInTheClassAndItsBases) {
  RadioPlayer radio;
  MenuItem sender;
  // The colon belongs to the name: "stop" is known and "stop:" is not. For an unknown selector
  // performAction returns false and the log stays empty.
  const struct {
    const char* selector;
    bool handled;
    const char* log;
  } cases[] = {
      {"playPause:", true, "playPause<MenuItem>"},  // inherited
      {"next:", true, "skipStation"},               // overridden
      {"like:", true, "like"},                      // its own
      {"stop", true, "stop"},
      {"stop:", false, ""},
      {"unknown:", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    // One player serves all the cases, so the log is cleared to keep each result apart.
    radio.log.clear();
    EXPECT_EQ(radio.respondsToSelector(c.selector), c.handled) << c.selector;
    EXPECT_EQ(radio.performAction(c.selector, &sender), c.handled) << c.selector;
    EXPECT_EQ(radio.log, c.log) << c.selector;
  }
}

TEST(ObjectTest, BaseClassDoesNotSeeSubclassActions) {
  Player player;
  EXPECT_FALSE(player.respondsToSelector("like:"));
  EXPECT_TRUE(player.performAction("next:", nullptr));
  EXPECT_TRUE(player.performAction("playPause:", nullptr));
  // Actions add to the log, so it shows both calls in order. The null sender was accepted by each
  // of them.
  EXPECT_EQ(player.log, "nextplayPause<nil>");
  EXPECT_FALSE(MenuItem().respondsToSelector("playPause:"));
}

TEST(ObjectTest, ClassMembershipAndNames) {
  const auto radio = std::make_shared<RadioPlayer>();
  // Seen through the base type, so the answers have to come from the object's real class and not
  // from the type of the variable.
  const Object& object = *radio;
  EXPECT_TRUE(object.isKindOfClass<RadioPlayer>());
  EXPECT_TRUE(object.isKindOfClass<Player>());
  EXPECT_TRUE(object.isKindOfClass<Object>());
  EXPECT_FALSE(object.isKindOfClass<MenuItem>());
  EXPECT_FALSE(Player().isKindOfClass<RadioPlayer>());
  // The class lives in a nested namespace, but only its bare name is given.
  EXPECT_EQ(object.className(), "RadioPlayer");
  EXPECT_EQ(object.description(), format("<RadioPlayer: %p>", static_cast<const void*>(radio.get())));
  EXPECT_EQ(format("%@", radio), object.description());
  // shared_from_this needs an object that a shared_ptr already owns, which is why this one is made
  // with make_shared. It returns a pointer to the base type, hence the cast for the comparison.
  EXPECT_EQ(radio->shared_from_this(), std::static_pointer_cast<Object>(radio));
}

TEST(ObjectTest, ClassesAreFoundByName) {
  registerClass("QLTestPlayer", [] { return std::make_shared<Player>(); });
  registerClass("QLTestReplaced", [] { return std::make_shared<Player>(); });
  // Registering a name a second time replaces the earlier factory.
  registerClass("QLTestReplaced", [] { return std::make_shared<RadioPlayer>(); });

  // The lookup returns a factory and not an object. It is empty for an unknown name, so it has to
  // be checked before it is called. Names must match in case.
  const ClassFactory player = classFromString("QLTestPlayer");
  ASSERT_TRUE(player);
  const auto made = player();
  EXPECT_TRUE(made && made->isKindOfClass<Player>() && !made->isKindOfClass<RadioPlayer>());
  const ClassFactory replaced = classFromString("QLTestReplaced");
  ASSERT_TRUE(replaced);
  EXPECT_TRUE(replaced()->isKindOfClass<RadioPlayer>());
  EXPECT_FALSE(classFromString("QLTestMissing"));
  EXPECT_FALSE(classFromString(""));
  EXPECT_FALSE(classFromString("qltestplayer"));
}

// Each class has its own guard: a subclass initialising does not run or block its base's.
struct InitializedBase {};
struct InitializedSubclass : InitializedBase {};

TEST(ObjectTest, ClassInitialisationRunsOncePerClassAcrossThreads) {
  std::atomic<int> baseRuns{0};
  std::atomic<int> subclassRuns{0};
  constexpr int kThreads = 8;
  // Lets the threads go only once all eight have arrived, so that the first calls really compete.
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      // Each thread passes its own callable, but the guard goes by the class given as template
      // argument, so one of the eight runs and the others are skipped.
      initializeClass<InitializedSubclass>([&] { ++subclassRuns; });
      initializeClass<InitializedBase>([&] { ++baseRuns; });
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(baseRuns, 1);
  EXPECT_EQ(subclassRuns, 1);
}

struct Controller : Object {
  Controller() { ++made; }
  // Counts constructions over the whole life of the program, and atomically, since a faulty guard
  // could construct on several threads at once.
  static inline std::atomic<int> made{0};
};

TEST(ObjectTest, SharedInstanceIsMadeOnceAcrossThreadsAndCanBeDropped) {
  constexpr int kThreads = 8;
  std::barrier start(kThreads);
  // Sized in advance, so each thread writes to its own element and no lock is needed.
  std::vector<std::shared_ptr<Controller>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = sharedInstance<Controller>();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(Controller::made, 1);
  // Equal pointers fall together in the set, so a size of 1 means that all threads were given the
  // same object.
  EXPECT_EQ(std::set<std::shared_ptr<Controller>>(seen.begin(), seen.end()).size(), 1u);
  // existing() only looks and does not create, which is why it can return null after the drop
  // below.
  EXPECT_EQ(SharedInstance<Controller>::existing(), seen[0]);

  // A window that closes drops its shared controller; the next request makes a new one, and
  // whoever still holds the old one keeps it.
  dropSharedInstance<Controller>();
  EXPECT_EQ(SharedInstance<Controller>::existing(), nullptr);
  const auto fresh = sharedInstance<Controller>();
  EXPECT_NE(fresh, seen[0]);
  EXPECT_EQ(Controller::made, 2);
  // The eight elements of seen are the only owners left. A count of nine would mean that the
  // dropped slot still held on to the old object.
  EXPECT_EQ(seen[0].use_count(), kThreads);
  // Leaves no shared controller behind when the test ends.
  dropSharedInstance<Controller>();
}

TEST(ObservablePropertyTest, SetterNotifiesObserversInOrderWithTheNewValue) {
  ObservableProperty<bool> checked(false);
  std::vector<std::string> calls;
  const auto first = checked.addObserver([&](bool value) {
    calls.push_back(std::string("first ") + (value ? "on" : "off"));
    EXPECT_EQ(checked.value(), value);  // the value is stored before anyone hears of it
  });
  // Added second and called second: the order of registration is the order of the calls.
  checked.addObserver([&](bool value) { calls.push_back(std::string("second ") + (value ? "on" : "off")); });
  checked.set(true);
  checked.set(false);
  EXPECT_EQ(calls, (std::vector<std::string>{"first on", "second on", "first off", "second off"}));

  calls.clear();
  // Taking out the first observer leaves the second one in place and still called.
  checked.removeObserver(first);
  checked.set(true);
  EXPECT_EQ(calls, (std::vector<std::string>{"second on"}));
  EXPECT_TRUE(checked.value());
}

TEST(ObservablePropertyTest, ObserverRemovedDuringANotificationIsNotCalled) {
  ObservableProperty<int> volume(0);
  std::vector<int> heardByLast;
  ObservationToken last = 0;
  // last is captured by reference and gets its token on the next line, before the first change. At
  // set(6) the same token is removed again, which has to do no harm.
  volume.addObserver([&](int) { volume.removeObserver(last); });
  last = volume.addObserver([&](int value) { heardByLast.push_back(value); });
  volume.set(5);
  volume.set(6);
  EXPECT_TRUE(heardByLast.empty());
}

TEST(ObservablePropertyTest, BindingAppliesTheCurrentValueAndFollowsChanges) {
  ObservableProperty<std::string> title(std::string("Play"));
  auto item = std::make_shared<MenuItem>();
  // The setter is called at once with the current value, so the item shows "Play" before any
  // change is made. The token returned is an ordinary observer token and ends the binding through
  // removeObserver.
  const ObservationToken binding = bindProperty(title, item, &MenuItem::setTitle);
  EXPECT_EQ(item->title(), "Play");
  title.set("Pause");
  EXPECT_EQ(item->title(), "Pause");
  title.removeObserver(binding);
  title.set("Play");
  EXPECT_EQ(item->title(), "Pause");
}

TEST(ObservablePropertyTest, BindingToAnObjectThatIsGoneDeliversNothing) {
  ObservableProperty<std::string> title(std::string("Play"));
  std::weak_ptr<MenuItem> watched;
  {
    auto item = std::make_shared<MenuItem>();
    watched = item;
    // The token is not kept, so the binding stays registered on title after the item is gone, and
    // the later change still meets it.
    bindProperty(title, item, &MenuItem::setTitle);
  }
  EXPECT_TRUE(watched.expired());  // the binding does not keep the item alive
  title.set("Pause");              // and a change after it is gone touches nothing
  EXPECT_EQ(title.value(), "Pause");
}

}  // namespace
}  // namespace foundation
