#pragma once
// Dispatch queues on Asio event loops: the main queue (the main run loop, see RunLoop.h), serial
// queues with labels (one thread each) and global queues by priority. Tasks run in FIFO order;
// `async` never runs the task inline.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace asio {
class io_context;
}

namespace foundation {

using Task = std::function<void()>;

class DispatchQueue {
 public:
  enum class Priority { High, Default, Low, Background };

  static DispatchQueue& main();
  static DispatchQueue& global(Priority priority = Priority::Default);
  // A serial queue with its own thread, scheduled at `priority`. The thread ends when the last
  // reference is dropped, after the tasks already queued have run.
  // Dropping the last reference waits for those tasks and for pending `after` timers (unless it
  // happens inside one of the queue's own tasks); I/O objects on `context()` must be closed first.
  // Priority is best effort: a thread not allowed to raise itself keeps its inherited priority.
  static std::shared_ptr<DispatchQueue> serial(std::string label, Priority priority = Priority::Default);

  virtual ~DispatchQueue() = default;

  virtual void async(Task task) = 0;
  virtual void after(std::chrono::nanoseconds delay, Task task) = 0;
  virtual const std::string& label() const = 0;
  // True while the calling thread is running this queue's tasks.
  virtual bool isCurrent() const = 0;
  // The event loop whose handlers run on this queue (main and serial queues), for sockets and
  // timers that report on the queue.
  virtual asio::io_context& context() = 0;
};

}  // namespace foundation
