/*
 * Checks the order, threads and timing of dispatch queues together with the run loop that serves
 * the main queue. Tasks record what they saw in shared variables and the test thread judges them
 * afterwards. Main-queue work needs RunLoop::main() to be driven from the test thread, while
 * serial and global queues make progress by themselves and are polled with waitFor. Tasks capture
 * locals by reference, so a test has to see its tasks finish before it returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "foundation/DispatchQueue.h"
#include "foundation/RunLoop.h"

using namespace std::chrono_literals;
using foundation::DispatchQueue;
using foundation::RunLoop;

namespace {

constexpr auto kPatience = 10s;

// Posts `perThread` tasks from each of `threads` threads; every task records (thread, sequence)
// and whether it ran on `queue`.
struct OrderRecorder {
  // Guards order; the two counters are atomic and can be read without it.
  std::mutex mutex;
  std::vector<std::pair<int, int>> order;
  std::atomic<int> offQueue{0};
  std::atomic<int> done{0};

  // Returns once every task has been posted, which says nothing about whether it has run. The
  // recorder and the queue must outlive the tasks, which hold references to both.
  void postFrom(DispatchQueue& queue, int threads, int perThread) {
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t)
      posters.emplace_back([this, &queue, t, perThread] {
        for (int i = 0; i < perThread; ++i)
          queue.async([this, &queue, t, i] {
            if (!queue.isCurrent()) ++offQueue;
            std::lock_guard lock(mutex);
            order.emplace_back(t, i);
            // Counted after the entry is stored, so whoever sees the full count finds a complete
            // order.
            ++done;
          });
      });
    for (auto& poster : posters) poster.join();
  }

  // Tasks of different threads may interleave freely, but each thread's own must keep their
  // sequence. With two threads, (0,0) (1,0) (0,1) passes, while (0,1) (0,0) fails at its first
  // entry because next[0] is still 0.
  void expectFifoPerThread(int threads, int perThread) {
    std::lock_guard lock(mutex);
    ASSERT_EQ(order.size(), static_cast<std::size_t>(threads * perThread));
    std::vector<int> next(threads, 0);
    for (const auto& [thread, sequence] : order) {
      ASSERT_EQ(sequence, next[thread]) << "thread " << thread;
      ++next[thread];
    }
    EXPECT_EQ(offQueue.load(), 0);
  }
};

// Sleeps between checks and does not run the main loop, so a condition that depends on main-queue
// tasks would never come true here.
bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

}  // namespace

TEST(DispatchQueueTest, MainQueueRunsTasksFromManyThreadsInOrderOnTheMainThread) {
  OrderRecorder recorder;
  std::atomic<int> offMainThread{0};
  DispatchQueue::main().async([&] {
    if (!RunLoop::isMainThread()) ++offMainThread;
  });
  recorder.postFrom(DispatchQueue::main(), 4, 300);
  EXPECT_EQ(recorder.done.load(), 0) << "async never runs a task before the loop does";
  // 4 threads with 300 tasks each make 1200.
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return recorder.done == 1200; }, kPatience));
  recorder.expectFifoPerThread(4, 300);
  EXPECT_EQ(offMainThread.load(), 0);
}

TEST(DispatchQueueTest, SerialQueueRunsTasksFromManyThreadsInOrderOnItsOwnThread) {
  auto queue = DispatchQueue::serial("test.serial");
  EXPECT_EQ(queue->label(), "test.serial");
  OrderRecorder recorder;
  std::atomic<bool> onMainThread{false};
  std::set<std::thread::id> threads;
  std::mutex threadsMutex;
  // Posted before the recorder's tasks, so on a first-in first-out queue all 50 have finished when
  // done reaches 1200. That is why threads can be read below without its mutex.
  for (int i = 0; i < 50; ++i)
    queue->async([&] {
      std::lock_guard lock(threadsMutex);
      threads.insert(std::this_thread::get_id());
      if (RunLoop::isMainThread()) onMainThread = true;
    });
  recorder.postFrom(*queue, 4, 300);
  ASSERT_TRUE(waitFor([&] { return recorder.done == 1200; }));
  recorder.expectFifoPerThread(4, 300);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_FALSE(onMainThread);
}

TEST(DispatchQueueTest, IsCurrentOnlyWhileRunningThatQueuesTasks) {
  auto first = DispatchQueue::serial("test.first");
  auto second = DispatchQueue::serial("test.second");
  EXPECT_FALSE(first->isCurrent());
  EXPECT_FALSE(DispatchQueue::main().isCurrent()) << "the loop is not running";

  std::atomic<int> checks{0};
  std::atomic<bool> wrong{false};
  first->async([&] {
    if (!first->isCurrent() || second->isCurrent() || DispatchQueue::main().isCurrent()) wrong = true;
    ++checks;
  });
  DispatchQueue::global().async([&] {
    if (!DispatchQueue::global().isCurrent() || first->isCurrent() || DispatchQueue::main().isCurrent())
      wrong = true;
    ++checks;
  });
  DispatchQueue::main().async([&] {
    if (!DispatchQueue::main().isCurrent() || first->isCurrent()) wrong = true;
    ++checks;
  });
  // Driving the loop runs the main-queue check, while the other two run on their own threads; all
  // three must report before wrong is read.
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return checks == 3; }, kPatience));
  EXPECT_FALSE(wrong);
}

TEST(DispatchQueueTest, AfterFiresInDeadlineOrderWithinTolerance) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    const char* name;
    std::shared_ptr<DispatchQueue> serial;  // null: the main queue
  };
  for (const Case& c : {Case{"main", nullptr}, Case{"serial", DispatchQueue::serial("test.after")}}) {
    SCOPED_TRACE(c.name);
    DispatchQueue& queue = c.serial ? *c.serial : DispatchQueue::main();
    std::mutex mutex;
    std::vector<std::pair<int, Clock::duration>> fired;
    const auto start = Clock::now();
    // Posted as 150, 50 and 100 ms, so firing in posting order would give 1, 2, 3 where deadline
    // order gives 2, 3, 1. The id is copied into each task because the loop variable is gone when
    // the task runs.
    for (const auto& [id, delay] : {std::pair{1, 150ms}, std::pair{2, 50ms}, std::pair{3, 100ms}})
      queue.after(delay, [&, id = id] {
        std::lock_guard lock(mutex);
        fired.emplace_back(id, Clock::now() - start);
      });
    const auto allFired = [&] {
      std::lock_guard lock(mutex);
      return fired.size() == 3;
    };
    // The serial queue fires on its own thread and is polled; the main queue fires only while the
    // loop runs.
    if (c.serial)
      ASSERT_TRUE(waitFor(allFired));
    else
      ASSERT_TRUE(RunLoop::main().runUntil(allFired, kPatience));
    std::lock_guard lock(mutex);
    const std::chrono::milliseconds expected[] = {50ms, 100ms, 150ms};
    const int expectedOrder[] = {2, 3, 1};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(fired[i].first, expectedOrder[i]);
      // The start was taken before any posting, so firing early is an error at any margin. The
      // upper bound leaves a full second for a loaded machine.
      EXPECT_GE(fired[i].second, expected[i]);
      EXPECT_LT(fired[i].second, expected[i] + 1s);
    }
  }
}

TEST(DispatchQueueTest, GlobalQueuesRunTasksConcurrentlyOffTheMainThread) {
  for (auto priority : {DispatchQueue::Priority::High, DispatchQueue::Priority::Default,
                        DispatchQueue::Priority::Low, DispatchQueue::Priority::Background}) {
    DispatchQueue& queue = DispatchQueue::global(priority);
    // Asking twice for one priority must give the same queue object, not a new one.
    EXPECT_EQ(&queue, &DispatchQueue::global(priority));
    // Two tasks that each wait for the other can only finish when they run at the same time.
    std::atomic<int> arrived{0};
    std::atomic<int> finished{0};
    std::atomic<bool> onMainThread{false};
    for (int i = 0; i < 2; ++i)
      queue.async([&] {
        if (RunLoop::isMainThread()) onMainThread = true;
        ++arrived;
        waitFor([&] { return arrived == 2; }, 5s);
        ++finished;
      });
    ASSERT_TRUE(waitFor([&] { return finished == 2; }));
    EXPECT_FALSE(onMainThread);
  }
}

TEST(DispatchQueueTest, ReleasedSerialQueueRunsWhatWasQueuedFirst) {
  std::atomic<int> ran{0};
  auto queue = DispatchQueue::serial("test.drain", DispatchQueue::Priority::Background);
  for (int i = 0; i < 100; ++i)
    queue->async([&] {
      std::this_thread::sleep_for(100us);
      ++ran;
    });
  queue.reset();  // joins after the queued tasks
  // Checked without waiting: the release itself has to return only after all 100 tasks ran.
  EXPECT_EQ(ran.load(), 100);
}

TEST(DispatchQueueTest, SerialQueueReleasedByItsOwnTaskFinishesItsWork) {
  std::atomic<int> ran{0};
  auto queue = DispatchQueue::serial("test.self");
  // A second reference on the heap, which the first task deletes. If the test has let go of its
  // own by then, the queue is destroyed on its own thread, where joining that thread would mean
  // waiting for itself.
  std::shared_ptr<DispatchQueue>* holder = new std::shared_ptr<DispatchQueue>(queue);
  queue->async([holder] { delete holder; });  // the last reference goes inside the queue's own task
  for (int i = 0; i < 10; ++i) queue->async([&] { ++ran; });
  queue.reset();
  // The release above may return while tasks are still queued, so the count has to be awaited
  // here.
  ASSERT_TRUE(waitFor([&] { return ran == 10; }));
}

TEST(DispatchQueueTest, NestedRunUntilKeepsMainQueueAndTimersRunning) {
  bool nestedSawTask = false;
  bool nestedSawTimer = false;
  bool outerDone = false;
  DispatchQueue::main().async([&] {
    bool task = false;
    bool timer = false;
    DispatchQueue::main().async([&] { task = true; });
    DispatchQueue::main().after(20ms, [&] { timer = true; });
    // The outer task is still on the stack at this point, so both flags can be set only if the
    // nested loop serves the same queue and its timers.
    nestedSawTask = RunLoop::main().runUntil([&] { return task && timer; }, kPatience);
    nestedSawTimer = timer;
    outerDone = true;
  });
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return outerDone; }, kPatience));
  EXPECT_TRUE(nestedSawTask);
  EXPECT_TRUE(nestedSawTimer);
}

TEST(DispatchQueueTest, StopEndsTheInnermostLoopOnly) {
  bool innerEnded = false;
  bool afterInner = false;
  DispatchQueue::main().async([&] {
    auto stopper = DispatchQueue::serial("test.stopper");
    stopper->after(30ms, [] { RunLoop::main().stop(); });
    // Has no predicate or time limit, so the stop posted above is what ends it.
    RunLoop::main().run();  // until the stop from the other thread
    innerEnded = true;
    // Armed after the inner loop ended, so only the outer loop can fire it. Had the stop ended
    // both loops, afterInner would stay false.
    DispatchQueue::main().after(30ms, [&] { afterInner = true; });
  });
  // The outer loop keeps going after the inner one stopped, and ends at its predicate.
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return afterInner; }, kPatience));
  EXPECT_TRUE(innerEnded);
}

TEST(DispatchQueueTest, RunUntilAndRunForEndAtTheirTimes) {
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  EXPECT_FALSE(RunLoop::main().runUntil([] { return false; }, 80ms));
  EXPECT_GE(Clock::now() - start, 80ms);
  EXPECT_LT(Clock::now() - start, 2s);

  start = Clock::now();
  // Running for the full time counts as success, unlike runUntil, which returns false when its
  // time passes with the predicate unmet.
  EXPECT_TRUE(RunLoop::main().runFor(50ms));
  EXPECT_GE(Clock::now() - start, 50ms);
  EXPECT_LT(Clock::now() - start, 2s);

  // A stop during runFor ends it early and says so.
  auto stopper = DispatchQueue::serial("test.stopper");
  stopper->after(20ms, [] { RunLoop::main().stop(); });
  start = Clock::now();
  EXPECT_FALSE(RunLoop::main().runFor(10s));
  // The stop is due after 20 ms, so 5 s is generous yet well short of the 10 s asked for.
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST(DispatchQueueTest, MainLoopRefusesToRunOnAnotherThread) {
  std::atomic<bool> ranTask{false};
  DispatchQueue::main().async([&] { ranTask = true; });
  // Start as true, so each false must come from a refused call. The array needs no lock because it
  // is read after the join.
  bool answers[3] = {true, true, true};
  std::thread other([&] {
    EXPECT_FALSE(RunLoop::isMainThread());
    answers[0] = RunLoop::main().run();
    answers[1] = RunLoop::main().runFor(10ms);
    answers[2] = RunLoop::main().runUntil([] { return false; }, 10ms);
  });
  other.join();
  EXPECT_FALSE(answers[0] || answers[1] || answers[2]);
  EXPECT_FALSE(ranTask) << "main-queue work ran on another thread";
  EXPECT_TRUE(RunLoop::isMainThread());
  // The refused calls must leave the task queued. Running it here also keeps it from outliving the
  // local it refers to.
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return ranTask.load(); }, kPatience));
}
