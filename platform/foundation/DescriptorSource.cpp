#include "DescriptorSource.h"

#include <poll.h>
#include <sys/stat.h>

#include <asio.hpp>
#include <mutex>

#include "SystemLog.h"

namespace foundation {

// Every use of `watcher` and `generation` holds `mutex`; handler calls hold it too, which is how a
// cancel from another thread waits for a call in progress.
struct DescriptorSource::State {
  State(asio::io_context& context, Event watched, Task task)
      : watcher(context), event(watched), handler(std::make_shared<const Task>(std::move(task))) {}
  ~State() {
    // The descriptor belongs to the caller: never let Asio close it.
    if (watcher.is_open()) watcher.release();
  }

  std::recursive_mutex mutex;
  asio::posix::stream_descriptor watcher;
  const Event event;
  std::shared_ptr<const Task> handler;  // null once cancelled
  // Each arming gets a new number; only one completion of the current arming calls the handler.
  std::uint64_t generation = 0;
};

namespace {

using State = DescriptorSource::State;

bool isReady(int descriptor, DescriptorSource::Event event) {
  pollfd entry{descriptor, static_cast<short>(event == DescriptorSource::Event::Readable ? POLLIN : POLLOUT), 0};
  return ::poll(&entry, 1, 0) > 0 && entry.revents != 0;
}

void arm(const std::shared_ptr<State>& state);

void fire(const std::shared_ptr<State>& state, std::uint64_t generation, const std::error_code& error) {
  if (error == asio::error::operation_aborted) return;
  std::lock_guard lock(state->mutex);
  if (!state->handler || generation != state->generation) return;
  ++state->generation;
  if (error) {
    NoticeLog("DescriptorSource: stopped watching descriptor %d: %s", state->watcher.native_handle(),
             error.message());
    return;
  }
  const std::shared_ptr<const Task> handler = state->handler;
  (*handler)();
  if (state->handler) arm(state);
}

void arm(const std::shared_ptr<State>& state) {
  const std::uint64_t generation = state->generation;
  const auto wait = state->event == DescriptorSource::Event::Readable ? asio::posix::descriptor_base::wait_read
                                                                      : asio::posix::descriptor_base::wait_write;
  state->watcher.async_wait(wait, [state, generation](const std::error_code& error) { fire(state, generation, error); });
  // Readiness that began before the wait was queued is not reported again by the reactor.
  if (isReady(state->watcher.native_handle(), state->event)) {
    std::error_code ignored;
    state->watcher.cancel(ignored);
    asio::post(state->watcher.get_executor(), [state, generation] { fire(state, generation, {}); });
  }
}

}  // namespace

DescriptorSource::DescriptorSource(int descriptor, std::shared_ptr<State> state)
    : _descriptor(descriptor), _state(std::move(state)) {}

DescriptorSource::~DescriptorSource() { cancel(); }

std::shared_ptr<DescriptorSource> DescriptorSource::create(int descriptor, Event event, DispatchQueue& queue,
                                                           Task handler) {
  struct stat status {};
  if (!handler || descriptor < 0 || ::fstat(descriptor, &status) != 0 || S_ISREG(status.st_mode) ||
      S_ISDIR(status.st_mode)) {
    NoticeLog("DescriptorSource: cannot watch descriptor %d", descriptor);
    return nullptr;
  }
  auto state = std::make_shared<State>(queue.context(), event, std::move(handler));
  std::lock_guard lock(state->mutex);
  std::error_code error;
  state->watcher.assign(descriptor, error);
  if (error) {
    NoticeLog("DescriptorSource: cannot watch descriptor %d: %s", descriptor, error.message());
    return nullptr;
  }
  arm(state);
  return std::shared_ptr<DescriptorSource>(new DescriptorSource(descriptor, state));
}

void DescriptorSource::cancel() {
  std::lock_guard lock(_state->mutex);
  if (!_state->handler) return;
  _state->handler.reset();
  // Deregisters without closing; pending waits end as aborted.
  if (_state->watcher.is_open()) _state->watcher.release();
}

bool DescriptorSource::isCancelled() const {
  std::lock_guard lock(_state->mutex);
  return !_state->handler;
}

}  // namespace foundation
