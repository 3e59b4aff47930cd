#include "DispatchQueue.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "RunLoop.h"
#include "Thread.h"

namespace foundation {

namespace {

// Best effort: a thread that may not raise itself keeps the priority it inherited.
void applyThreadPriority(DispatchQueue::Priority priority) {
  int niceDelta = 0;
  switch (priority) {
    case DispatchQueue::Priority::High: {
      sched_param parameters{};
      parameters.sched_priority = sched_get_priority_min(SCHED_RR);
      if (pthread_setschedparam(pthread_self(), SCHED_RR, &parameters) == 0) return;
      niceDelta = -5;
      break;
    }
    case DispatchQueue::Priority::Default:
      return;
    case DispatchQueue::Priority::Low:
      niceDelta = 5;
      break;
    case DispatchQueue::Priority::Background:
      niceDelta = 10;
      break;
  }
  const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, thread);
  if (errno == 0) ::setpriority(PRIO_PROCESS, thread, std::clamp(current + niceDelta, -20, 19));
}

void nameThread(const std::string& label) {
  // The kernel keeps 15 characters of a thread's name.
  ::pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
}

// Tasks and timers of one Asio event loop, whoever drives it.
class EventLoopQueue : public DispatchQueue {
 public:
  EventLoopQueue(std::string label, asio::io_context& context) : _label(std::move(label)), _context(context) {}

  void async(Task task) override {
    if (task) asio::post(_context, std::move(task));
  }

  void after(std::chrono::nanoseconds delay, Task task) override {
    if (!task) return;
    auto timer = std::make_shared<asio::steady_timer>(_context, std::max(delay, std::chrono::nanoseconds::zero()));
    timer->async_wait([timer, task = std::move(task)](const std::error_code& error) {
      if (!error) task();
    });
  }

  const std::string& label() const override { return _label; }
  bool isCurrent() const override { return _context.get_executor().running_in_this_thread(); }
  asio::io_context& context() override { return _context; }

 private:
  const std::string _label;
  asio::io_context& _context;
};

// The loop and label outlive the queue object while its thread drains the last tasks.
struct SerialLoop {
  explicit SerialLoop(std::string text) : label(std::move(text)) {}
  const std::string label;
  asio::io_context context{1};
};

class SerialQueue final : public EventLoopQueue {
 public:
  SerialQueue(std::shared_ptr<SerialLoop> loop, Priority priority)
      : EventLoopQueue(loop->label, loop->context), _keepRunning(asio::make_work_guard(loop->context)) {
    _thread = foundation::Thread::start([loop, priority] {
      nameThread(loop->label);
      applyThreadPriority(priority);
      loop->context.run();
    });
  }

  ~SerialQueue() override {
    // The thread ends once the queued tasks and timers have run. A queue released by one of its
    // own tasks cannot wait for itself: its thread finishes on its own, keeping the loop alive.
    _keepRunning.reset();
    if (_thread.get_id() == std::this_thread::get_id())
      _thread.detach();
    else
      _thread.join();
  }

 private:
  asio::executor_work_guard<asio::io_context::executor_type> _keepRunning;
  std::thread _thread;
};

struct PoolLoop {
  explicit PoolLoop(unsigned threads) : context(static_cast<int>(threads)) {}
  asio::io_context context;
  asio::executor_work_guard<asio::io_context::executor_type> keepRunning = asio::make_work_guard(context);
};

// A concurrent pool; tasks start in the order they were queued.
class GlobalQueue final : private PoolLoop, public EventLoopQueue {
 public:
  GlobalQueue(std::string label, Priority priority, unsigned threads)
      : PoolLoop(threads), EventLoopQueue(std::move(label), PoolLoop::context) {
    for (unsigned i = 0; i < threads; ++i) {
      foundation::Thread::start([this, priority] {
        nameThread(this->label());
        applyThreadPriority(priority);
        PoolLoop::context.run();
      }).detach();
    }
  }
};

unsigned globalPoolSize() { return std::clamp(std::thread::hardware_concurrency(), 2u, 4u); }

}  // namespace

DispatchQueue& DispatchQueue::main() {
  // Never destroyed, like the main run loop it serves.
  static DispatchQueue* const queue = new EventLoopQueue("main", RunLoop::main().context());
  return *queue;
}

DispatchQueue& DispatchQueue::global(Priority priority) {
  // Never destroyed: their threads may be running tasks while the process exits.
  static std::once_flag made[4];
  static GlobalQueue* queues[4];
  static const char* const kLabels[4] = {"global-high", "global-default", "global-low", "global-background"};
  const auto index = static_cast<std::size_t>(priority);
  std::call_once(made[index], [&] { queues[index] = new GlobalQueue(kLabels[index], priority, globalPoolSize()); });
  return *queues[index];
}

std::shared_ptr<DispatchQueue> DispatchQueue::serial(std::string label, Priority priority) {
  return std::make_shared<SerialQueue>(std::make_shared<SerialLoop>(std::move(label)), priority);
}

}  // namespace foundation
