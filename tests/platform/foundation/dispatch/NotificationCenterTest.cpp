/*
 * Checks which handlers a posted notification reaches, on which thread they run, and what happens
 * when handlers or other threads change the observers or post again. Handlers record into local
 * variables that the expectations then read. A direct post has run its handlers by the time it
 * returns, so results are compared right after it. The last test uses the shared default center
 * and must run the main loop before its handler is called.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"

using namespace std::chrono_literals;
using foundation::Notification;
using foundation::NotificationCenter;
using foundation::ObserverToken;
using foundation::RunLoop;

TEST(NotificationCenterTest, MatchesByNameAndObjectIdentity) {
  auto device = std::make_shared<std::string>("device");
  auto twin = std::make_shared<std::string>("device");  // equal contents, another object
  struct Observer {
    const char* label;
    std::string name;
    const void* object;
  };
  const std::vector<Observer> observers = {
      {"name+object", "Added", device.get()},
      {"name", "Added", nullptr},
      {"object", NotificationCenter::kAnyName, device.get()},
      {"anything", NotificationCenter::kAnyName, nullptr},
      {"other name", "Removed", nullptr},
  };
  struct Post {
    std::string name;
    std::shared_ptr<void> object;
    std::vector<std::string> expected;
  };
  // Objects are compared by address: twin equals device in contents, yet a post with twin reaches
  // only "name" and "anything". A post without an object also misses the observers that ask for
  // device.
  const std::vector<Post> posts = {
      {"Added", device, {"name+object", "name", "object", "anything"}},
      {"Added", twin, {"name", "anything"}},
      {"Added", nullptr, {"name", "anything"}},
      {"Other", device, {"object", "anything"}},
      {"Removed", nullptr, {"anything", "other name"}},
  };
  for (const Post& post : posts) {
    NotificationCenter center;
    std::vector<std::string> called;
    for (const Observer& observer : observers)
      center.addObserver(observer.name, observer.object, [&called, &observer](const Notification&) {
        called.push_back(observer.label);
      });
    center.post(post.name, post.object);
    // Sorting both sides leaves the order of calls out of this test.
    std::sort(called.begin(), called.end());
    auto expected = post.expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(called, expected) << post.name;
  }
}

TEST(NotificationCenterTest, DeliversPayloadSynchronouslyOnThePostersThread) {
  NotificationCenter center;
  auto controller = std::make_shared<int>(7);
  std::thread::id handlerThread;
  Notification seen;
  center.addObserver("AudioDeviceDidError", nullptr, [&](const Notification& notification) {
    handlerThread = std::this_thread::get_id();
    seen = notification;
  });
  // A second thread tells the poster's thread apart from the one that registered the handler. The
  // join makes the handler's writes visible to the checks below.
  std::thread poster([&] {
    center.post("AudioDeviceDidError", controller, {{"message", "no route"}});
    EXPECT_EQ(handlerThread, std::this_thread::get_id());  // before post returned, on this thread
  });
  poster.join();
  EXPECT_EQ(seen.name, "AudioDeviceDidError");
  EXPECT_EQ(seen.object, controller);
  EXPECT_EQ(seen.userInfo.at("message"), foundation::Value("no route"));
}

TEST(NotificationCenterTest, ObserversChangedDuringAPost) {
  NotificationCenter center;
  std::vector<std::string> calls;
  ObserverToken second = 0;
  ObserverToken self = 0;
  // Zero means not yet added. It isn't reset on removal, so the first handler registers this
  // observer just once in the whole test.
  ObserverToken added = 0;
  center.addObserver("N", nullptr, [&](const Notification&) {
    calls.push_back("first");
    center.removeObserver(second);  // not called any more, even in this post
    if (!added) added = center.addObserver("N", nullptr, [&](const Notification&) { calls.push_back("added"); });
  });
  second = center.addObserver("N", nullptr, [&](const Notification&) { calls.push_back("second"); });
  // The token is known only after addObserver returns, so the handler captures self by reference.
  self = center.addObserver("N", nullptr, [&](const Notification&) {
    calls.push_back("self");
    center.removeObserver(self);
  });

  // The first handler removes second before its turn, and the observer it adds has to wait for the
  // next post.
  center.post("N");
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "self"}));
  calls.clear();
  center.post("N");
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "added"}));

  center.removeObserver(added);
  center.removeObserver(added);  // again, and an unknown token: ignored
  center.removeObserver(123456);
  calls.clear();
  center.post("N");
  EXPECT_EQ(calls, (std::vector<std::string>{"first"}));
}

TEST(NotificationCenterTest, HandlerMayPostRecursively) {
  NotificationCenter center;
  std::vector<std::string> calls;
  center.addObserver("Outer", nullptr, [&](const Notification&) {
    calls.push_back("outer begins");
    center.post("Inner");
    calls.push_back("outer ends");
  });
  center.addObserver("Inner", nullptr, [&](const Notification&) {
    calls.push_back("inner");
    // With "outer begins" already in calls, the size is 2 at the first inner call and 5 at the
    // fourth, which ends the recursion.
    if (calls.size() < 5) center.post("Inner");  // and deeper
  });
  center.post("Outer");
  EXPECT_EQ(calls, (std::vector<std::string>{"outer begins", "inner", "inner", "inner", "inner", "outer ends"}));
}

TEST(NotificationCenterTest, ConcurrentPostsAddsAndRemovals) {
  NotificationCenter center;
  std::atomic<int> steadyCalls{0};
  center.addObserver("Tick", nullptr, [&](const Notification&) { ++steadyCalls; });
  std::atomic<bool> removedCalled{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        // Shared ownership keeps the flag alive for a handler that another thread's post still
        // runs after this iteration has ended.
        auto removed = std::make_shared<std::atomic<bool>>(false);
        const auto owner = std::this_thread::get_id();
        const ObserverToken token =
            center.addObserver("Tick", nullptr, [removed, owner, &removedCalled](const Notification&) {
              if (*removed && std::this_thread::get_id() == owner) removedCalled = true;
            });
        center.post("Tick");
        center.removeObserver(token);
        *removed = true;  // this thread's next post must not reach it
        center.post("Tick");
      }
    });
  for (auto& thread : threads) thread.join();
  // Four threads post twice in each of 500 rounds, so no post may be lost on the way to 4000
  // calls.
  EXPECT_EQ(steadyCalls.load(), 4 * 500 * 2);
  // Another thread's post may have taken its snapshot before a removal; the remover's own later
  // posts never reach the removed observer.
  EXPECT_FALSE(removedCalled);
}

TEST(NotificationCenterTest, PostOnMainQueueDeliversLaterOnTheMainThread) {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  EXPECT_EQ(&center, &NotificationCenter::defaultCenter());
  bool onMainThread = false;
  int calls = 0;
  const ObserverToken token = center.addObserver("AudioControllerDidStart", nullptr, [&](const Notification&) {
    onMainThread = RunLoop::isMainThread();
    ++calls;
  });
  std::thread([&] { center.postOnMainQueue({"AudioControllerDidStart", nullptr, {}}); }).join();
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return calls == 1; }, 10s));
  EXPECT_TRUE(onMainThread);
  // The default center outlives this test and the handler refers to its locals, so it must be
  // removed before they go out of scope.
  center.removeObserver(token);
}
