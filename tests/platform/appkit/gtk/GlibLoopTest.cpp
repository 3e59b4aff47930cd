// GLib's sources served by the main run loop: timeouts, descriptors written from another thread,
// sources that fire while a nested run loop (a modal session) is running inside a dispatch, and
// outside work told apart from GLib's own.

#include "appkit/gtk/GlibLoop.h"

#include <glib-unix.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "foundation/DispatchQueue.h"
#include "foundation/RunLoop.h"

namespace {

using namespace std::chrono_literals;
using appkit::gtk::GlibLoop;
using foundation::RunLoop;

class GlibLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { GlibLoop::start(); }
};

TEST_F(GlibLoopTest, TimeoutsFireInOrderWhileMainQueueTasksRun) {
  std::vector<int> order;
  g_timeout_add(60, [](gpointer data) -> gboolean {
    static_cast<std::vector<int>*>(data)->push_back(2);
    return G_SOURCE_REMOVE;
  }, &order);
  g_timeout_add(10, [](gpointer data) -> gboolean {
    static_cast<std::vector<int>*>(data)->push_back(1);
    return G_SOURCE_REMOVE;
  }, &order);
  bool taskRan = false;
  foundation::DispatchQueue::main().async([&] { taskRan = true; });
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return order.size() == 2; }, 10s));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_TRUE(taskRan);
}

TEST_F(GlibLoopTest, DescriptorWrittenFromAnotherThreadWakesTheLoop) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string received;
  struct Reader {
    int fd;
    std::string* received;
  } reader{fds[0], &received};
  const guint source = g_unix_fd_add(fds[0], G_IO_IN, [](gint fd, GIOCondition, gpointer data) -> gboolean {
    char buffer[16];
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) static_cast<Reader*>(data)->received->append(buffer, static_cast<size_t>(count));
    return G_SOURCE_CONTINUE;
  }, &reader);
  std::thread writer([fd = fds[1]] {
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(::write(fd, "ping", 4), 4);
  });
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return received == "ping"; }, 10s));
  writer.join();
  g_source_remove(source);
  ::close(fds[0]);
  ::close(fds[1]);
}

// A GLib callback that runs a nested loop (as an alert does) must not freeze GLib's other sources.
TEST_F(GlibLoopTest, NestedRunLoopInsideADispatchKeepsServingGlib) {
  struct State {
    bool outerEntered = false;
    bool innerFired = false;
    bool nestedSawInner = false;
  } state;
  g_idle_add([](gpointer data) -> gboolean {
    auto* s = static_cast<State*>(data);
    s->outerEntered = true;
    g_timeout_add(20, [](gpointer inner) -> gboolean {
      static_cast<State*>(inner)->innerFired = true;
      return G_SOURCE_REMOVE;
    }, s);
    s->nestedSawInner = RunLoop::main().runUntil([s] { return s->innerFired; }, 10s);
    return G_SOURCE_REMOVE;
  }, &state);
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return state.outerEntered && state.innerFired; }, 15s));
  EXPECT_TRUE(state.nestedSawInner);
}

// A source repeating every few milliseconds keeps firing; the loop does not stall after the first.
TEST_F(GlibLoopTest, RepeatingTimeoutKeepsFiring) {
  int ticks = 0;
  const guint source = g_timeout_add(5, [](gpointer data) -> gboolean {
    ++*static_cast<int*>(data);
    return G_SOURCE_CONTINUE;
  }, &ticks);
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return ticks >= 10; }, 10s));
  g_source_remove(source);
}

// The interface is brought up to date after outside work; GLib's own sources (among them that
// update itself) must not count as outside work, or the updates would call for each other forever.
TEST_F(GlibLoopTest, OutsideWorkObserverHearsOfMainQueueTasksButNotOfGlibsOwnSources) {
  int told = 0;
  GlibLoop::setOutsideWorkObserver([&told] { ++told; });
  int ticks = 0;
  const guint source = g_timeout_add(5, [](gpointer data) -> gboolean {
    ++*static_cast<int*>(data);
    return G_SOURCE_CONTINUE;
  }, &ticks);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return ticks >= 20; }, 10s));
  g_source_remove(source);
  EXPECT_LE(told, 1) << "GLib's dispatches were taken for outside work";  // the loop's start may count

  told = 0;
  int tasks = 0;
  for (int i = 0; i < 3; ++i) foundation::DispatchQueue::main().async([&tasks] { ++tasks; });
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return tasks == 3; }, 10s));
  EXPECT_GE(told, 3) << "main-queue tasks went untold";
  GlibLoop::setOutsideWorkObserver(nullptr);
}

}  // namespace
