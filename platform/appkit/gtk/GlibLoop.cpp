#include "GlibLoop.h"

#include <glib.h>
#include <poll.h>

#include <asio.hpp>
#include <chrono>
#include <vector>

#include "foundation/RunLoop.h"

namespace appkit::gtk {

struct GlibLoop::State {
  bool started = false;
  // Bumped whenever the waits are re-armed: handlers of older waits do nothing.
  unsigned long generation = 0;
  std::vector<GPollFD> fds;
  std::vector<std::unique_ptr<asio::posix::stream_descriptor>> descriptors;
  std::unique_ptr<asio::steady_timer> timer;

  void disarm() {
    ++generation;
    for (auto& descriptor : descriptors) {
      asio::error_code ignored;
      descriptor->cancel(ignored);
      descriptor->release();  // GLib owns the descriptor
    }
    descriptors.clear();
    if (timer) timer->cancel();
  }

  // Asks GLib what to wait for and waits for it on the run loop.
  void arm() {
    disarm();
    GMainContext* context = g_main_context_default();
    gint maxPriority = 0;
    const bool ready = g_main_context_prepare(context, &maxPriority);
    gint timeout = -1;
    fds.resize(std::max<size_t>(fds.size(), 16));
    gint count = 0;
    while ((count = g_main_context_query(context, maxPriority, &timeout, fds.data(), static_cast<gint>(fds.size()))) >
           static_cast<gint>(fds.size())) {
      fds.resize(static_cast<size_t>(count));
    }
    fds.resize(static_cast<size_t>(count));
    for (auto& fd : fds) fd.revents = 0;
    // Closes this cycle without dispatching; the wake dispatches through a fresh iteration.
    g_main_context_check(context, maxPriority, fds.data(), count);
    auto& io = foundation::RunLoop::main().context();
    const unsigned long armed = generation;
    auto wakeHandler = [this, armed](const asio::error_code& error) {
      if (error || armed != generation) return;
      wake();
    };
    if (ready || timeout == 0) {
      asio::post(io, [this, armed] {
        if (armed == generation) wake();
      });
      return;
    }
    for (const auto& fd : fds) {
      auto descriptor = std::make_unique<asio::posix::stream_descriptor>(io, fd.fd);
      if (fd.events & (G_IO_IN | G_IO_HUP | G_IO_ERR)) {
        descriptor->async_wait(asio::posix::stream_descriptor::wait_read, wakeHandler);
      }
      if (fd.events & G_IO_OUT) descriptor->async_wait(asio::posix::stream_descriptor::wait_write, wakeHandler);
      descriptors.push_back(std::move(descriptor));
    }
    if (timeout > 0) {
      if (!timer) timer = std::make_unique<asio::steady_timer>(io);
      timer->expires_after(std::chrono::milliseconds(timeout));
      timer->async_wait(wakeHandler);
    }
  }

  void wake() {
    // Armed first, so a nested run loop started by a dispatched source still serves GLib.
    arm();
    g_main_context_iteration(g_main_context_default(), FALSE);
    arm();  // what GLib waits for may have changed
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
  s.arm();
}

bool GlibLoop::isStarted() { return state().started; }

}  // namespace appkit::gtk
