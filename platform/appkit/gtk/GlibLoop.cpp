#include "GlibLoop.h"

#include <glib.h>

#include <asio.hpp>
#include <chrono>
#include <vector>

#include "foundation/RunLoop.h"

namespace appkit::gtk {

namespace {
using Clock = std::chrono::steady_clock;

bool sameDescriptors(const std::vector<GPollFD>& a, const std::vector<GPollFD>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].fd != b[i].fd || a[i].events != b[i].events) return false;
  }
  return true;
}
}  // namespace

struct GlibLoop::State {
  bool started = false;
  // Bumped whenever the waits change: handlers of older waits do nothing.
  unsigned long generation = 0;
  bool wakePosted = false;
  std::vector<GPollFD> fds;      // what the run loop waits on now
  std::vector<GPollFD> queried;  // GLib's latest answer
  std::vector<std::unique_ptr<asio::posix::stream_descriptor>> descriptors;
  std::unique_ptr<asio::steady_timer> timer;
  Clock::time_point deadline = Clock::time_point::max();
  // Set by the handlers that serve GLib, so they are not taken for outside work.
  bool glibDispatched = false;
  std::function<void()> outsideWork;

  void cancelDescriptors() {
    for (auto& descriptor : descriptors) {
      asio::error_code ignored;
      descriptor->cancel(ignored);
      descriptor->release();  // GLib owns the descriptor
    }
    descriptors.clear();
  }

  auto handler() {
    return [this, armed = generation](const asio::error_code& error) {
      glibDispatched = true;
      if (error || armed != generation) return;
      wake();
    };
  }

  // Asks GLib what it waits for and makes the run loop wait for the same, changing the waits only
  // where GLib's answer changed. `force` re-registers everything.
  void refresh(bool force) {
    if (wakePosted) return;
    GMainContext* context = g_main_context_default();
    gint maxPriority = 0;
    const bool ready = g_main_context_prepare(context, &maxPriority);
    gint timeout = -1;
    queried.resize(std::max<size_t>(queried.size(), 16));
    gint count = 0;
    while ((count = g_main_context_query(context, maxPriority, &timeout, queried.data(),
                                         static_cast<gint>(queried.size()))) > static_cast<gint>(queried.size())) {
      queried.resize(static_cast<size_t>(count));
    }
    queried.resize(static_cast<size_t>(count));
    for (auto& fd : queried) fd.revents = 0;
    // Closes this cycle without dispatching; a wake dispatches through a fresh iteration.
    g_main_context_check(context, maxPriority, queried.data(), count);
    auto& io = foundation::RunLoop::main().context();
    if (ready || timeout == 0) {
      ++generation;
      cancelDescriptors();
      fds.clear();
      wakePosted = true;
      asio::post(io, [this, armed = generation] {
        glibDispatched = true;
        wakePosted = false;
        if (armed == generation) wake();
      });
      return;
    }
    const Clock::time_point newDeadline =
        timeout < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeout);
    // A later deadline than the armed one only wakes the loop early, which does no harm.
    const bool timerStands = deadline == Clock::time_point::max() ? newDeadline == deadline
                                                                  : newDeadline >= deadline - std::chrono::milliseconds(1);
    if (!force && sameDescriptors(queried, fds) && timerStands) return;
    ++generation;
    cancelDescriptors();
    fds = queried;
    for (const auto& fd : fds) {
      auto descriptor = std::make_unique<asio::posix::stream_descriptor>(io, fd.fd);
      if (fd.events & (G_IO_IN | G_IO_HUP | G_IO_ERR)) {
        descriptor->async_wait(asio::posix::stream_descriptor::wait_read, handler());
      }
      if (fd.events & G_IO_OUT) descriptor->async_wait(asio::posix::stream_descriptor::wait_write, handler());
      descriptors.push_back(std::move(descriptor));
    }
    if (!timer) timer = std::make_unique<asio::steady_timer>(io);
    timer->cancel();
    deadline = newDeadline;
    if (deadline != Clock::time_point::max()) {
      timer->expires_at(deadline);
      timer->async_wait(handler());
    }
  }

  void wake() {
    // Armed first, so a nested run loop started by a dispatched source still serves GLib.
    refresh(true);
    g_main_context_iteration(g_main_context_default(), FALSE);
    refresh(true);  // what GLib waits for may have changed
  }
};

GlibLoop::State& GlibLoop::state() {
  static State* instance = new State;  // lives as long as the run loop it is bound to
  return *instance;
}

void GlibLoop::start() {
  State& s = state();
  if (s.started) return;
  s.started = true;
  g_main_context_acquire(g_main_context_default());
  // GLib wakes its loop only for sources added from other threads: after each of the run loop's
  // handlers it is asked again, since the handler may have added a source of its own.
  foundation::RunLoop::main().setAfterHandlerObserver([&s] {
    if (s.glibDispatched) {
      s.glibDispatched = false;
    } else if (s.outsideWork) {
      s.outsideWork();
    }
    s.refresh(false);
  });
  s.refresh(true);
}

bool GlibLoop::isStarted() { return state().started; }

void GlibLoop::setOutsideWorkObserver(std::function<void()> observer) { state().outsideWork = std::move(observer); }

}  // namespace appkit::gtk
