#include "SocketIoThread.h"

#include <pthread.h>

#include <asio.hpp>
#include <cstdlib>
#include <thread>

#include "foundation/Thread.h"

namespace sockets {

namespace {

struct Loop {
  asio::io_context context{1};
  asio::executor_work_guard<asio::io_context::executor_type> keepRunning = asio::make_work_guard(context);
  std::thread thread;
};

Loop* gLoop = nullptr;

// At exit the thread stops before the statics its handlers use (Asio's error categories) go.
void stopAtExit() {
  gLoop->context.stop();
  if (gLoop->thread.joinable()) gLoop->thread.join();
}

}  // namespace

asio::io_context& SocketIoThread::context() {
  static Loop* const loop = [] {
    // Made before the exit handler is registered, so destroyed after it has run.
    asio::error::get_misc_category();
    asio::error::get_netdb_category();
    asio::error::get_addrinfo_category();
    auto* made = new Loop;
    made->thread = foundation::Thread::start([made] {
      ::pthread_setname_np(pthread_self(), "socket-io");
      made->context.run();
    });
    gLoop = made;
    std::atexit(stopAtExit);
    return made;
  }();
  return loop->context;
}

}  // namespace sockets
