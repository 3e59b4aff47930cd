#pragma once
// The main run loop: one Asio event loop driven on the main thread. It runs main-queue tasks,
// main-queue timers, descriptor sources on the main queue and whatever I/O objects are bound to
// `context()`. Nested loops (modal sessions, tests) keep all of that running.

#include <chrono>
#include <functional>
#include <memory>

namespace asio {
class io_context;
}

namespace foundation {

class RunLoop {
 public:
  static RunLoop& main();

  // Runs the loop on the calling thread until `stop()`. Returns false at once, doing nothing,
  // when called from a thread other than the one that serves the main queue (see `isMainThread`).
  bool run();
  // Runs the loop until `predicate` holds (tested before the first handler, after every handler
  // and every few milliseconds), `timeout` has passed or `stop()` was called; returns the
  // predicate's last answer.
  bool runUntil(const std::function<bool()>& predicate, std::chrono::nanoseconds timeout);
  // Runs the loop for `duration` (or until `stop()`).
  bool runFor(std::chrono::nanoseconds duration);
  // Ends the innermost running `run`, `runUntil` or `runFor`. Safe from any thread.
  void stop();

  // True on the thread that serves the main queue: the process's initial thread, or the private
  // thread once `serveMainQueueOnPrivateThread()` has started it.
  static bool isMainThread();

  // For processes whose initial thread never runs this loop (a library loaded into a foreign
  // program): starts a private thread that runs the loop for the rest of the process's life, so
  // main-queue work, timers and distributed notifications are served. Idempotent, safe from any
  // thread and from a shared library's constructor.
  static void serveMainQueueOnPrivateThread();
  static bool isServedOnPrivateThread();

  asio::io_context& context();

  // Called on the serving thread as a loop starts and after every handler it runs: another event loop served
  // from this one (a toolkit's) sees there whether a handler gave it new work. Main thread only.
  void setAfterHandlerObserver(std::function<void()> observer);

  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

 private:
  RunLoop();
  ~RunLoop();
  struct State;
  std::unique_ptr<State> _state;
};

}  // namespace foundation
