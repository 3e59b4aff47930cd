#include "RunLoop.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <asio.hpp>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "SystemLog.h"
#include "Thread.h"

namespace foundation {

namespace {

using Clock = std::chrono::steady_clock;

bool isInitialThread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

Clock::time_point deadlineAfter(std::chrono::nanoseconds duration) {
  const Clock::time_point now = Clock::now();
  if (duration <= std::chrono::nanoseconds::zero()) return now;
  if (duration >= std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::time_point::max() - now))
    return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(duration);
}

// A predicate may be changed by another thread without waking the loop: test it this often too.
constexpr auto kPredicatePollInterval = std::chrono::milliseconds(5);

constexpr const char* kNotServingThreadMessage =
    "RunLoop: the main run loop runs only on the thread that serves the main queue";

}  // namespace

struct RunLoop::State {
  // The default concurrency hint keeps posts made inside a handler on the shared queue, where a
  // nested loop started by that handler finds them.
  asio::io_context context;
  asio::executor_work_guard<asio::io_context::executor_type> keepRunning = asio::make_work_guard(context);
  std::atomic<bool> stopRequested{false};
  int depth = 0;  // loops running on the serving thread, nested
  std::atomic<std::thread::id> privateThread{std::thread::id()};
  std::once_flag privateThreadStarted;
  std::function<void()> afterHandler;
};

RunLoop::RunLoop() : _state(std::make_unique<State>()) {}
RunLoop::~RunLoop() = default;

RunLoop& RunLoop::main() {
  // Never destroyed: the private thread, and tasks posted during exit, may use it until the end.
  static RunLoop* const loop = new RunLoop();
  return *loop;
}

asio::io_context& RunLoop::context() { return _state->context; }

bool RunLoop::isMainThread() {
  const std::thread::id privateThread = main()._state->privateThread.load(std::memory_order_acquire);
  if (privateThread != std::thread::id()) return std::this_thread::get_id() == privateThread;
  return isInitialThread();
}

bool RunLoop::isServedOnPrivateThread() {
  return main()._state->privateThread.load(std::memory_order_acquire) != std::thread::id();
}

void RunLoop::serveMainQueueOnPrivateThread() {
  RunLoop& loop = main();
  std::call_once(loop._state->privateThreadStarted, [&loop] {
    // The caller does not wait for the thread: from a library constructor it could not start
    // before the loader is done.
    std::thread thread = foundation::Thread::start([&loop] {
      loop._state->privateThread.store(std::this_thread::get_id(), std::memory_order_release);
      for (;;) loop.run();
    });
    loop._state->privateThread.store(thread.get_id(), std::memory_order_release);
    thread.detach();
  });
}

namespace {

// Runs handlers until `done` says so, the deadline passes or a stop request arrives. Returns
// false when a stop request ended it.
template <typename Done>
bool runLoop(asio::io_context& context, std::atomic<bool>& stopRequested, int& depth, Clock::time_point deadline,
             const std::function<void()>& afterHandler, Done done) {
  if (depth++ == 0) stopRequested.store(false);
  if (context.stopped()) context.restart();
  bool stopped = false;
  // Work handed to another event loop before this one started counts as a handler's.
  if (afterHandler) afterHandler();
  while (!done() && Clock::now() < deadline) {
    const size_t ran = deadline == Clock::time_point::max()
                           ? context.run_one()
                           : context.run_one_until(std::min(deadline, Clock::now() + kPredicatePollInterval));
    if (ran && afterHandler) afterHandler();
    if (stopRequested.exchange(false)) {
      stopped = true;
      break;
    }
    if (context.stopped()) context.restart();
  }
  --depth;
  return !stopped;
}

}  // namespace

bool RunLoop::run() {
  if (!isMainThread()) {
    NoticeLog(kNotServingThreadMessage);
    return false;
  }
  runLoop(_state->context, _state->stopRequested, _state->depth, Clock::time_point::max(), _state->afterHandler,
          [] { return false; });
  return true;
}

bool RunLoop::runUntil(const std::function<bool()>& predicate, std::chrono::nanoseconds timeout) {
  if (!isMainThread()) {
    NoticeLog(kNotServingThreadMessage);
    return predicate && predicate();
  }
  const auto done = [&predicate] { return predicate && predicate(); };
  runLoop(_state->context, _state->stopRequested, _state->depth, deadlineAfter(timeout), _state->afterHandler, done);
  return done();
}

bool RunLoop::runFor(std::chrono::nanoseconds duration) {
  if (!isMainThread()) {
    NoticeLog(kNotServingThreadMessage);
    return false;
  }
  return runLoop(_state->context, _state->stopRequested, _state->depth, deadlineAfter(duration), _state->afterHandler,
                 [] { return false; });
}

void RunLoop::setAfterHandlerObserver(std::function<void()> observer) { _state->afterHandler = std::move(observer); }

void RunLoop::stop() {
  _state->stopRequested.store(true);
  // Wakes a loop blocked waiting for work.
  asio::post(_state->context, [] {});
}

}  // namespace foundation
