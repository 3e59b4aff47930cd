#include "SocketIoThread.h"

#include <pthread.h>

#include <asio.hpp>
#include <thread>

namespace sockets {

asio::io_context& SocketIoThread::context() {
  struct Loop {
    asio::io_context context{1};
    asio::executor_work_guard<asio::io_context::executor_type> keepRunning = asio::make_work_guard(context);
  };
  static Loop* const loop = [] {
    auto* made = new Loop;
    std::thread([made] {
      ::pthread_setname_np(pthread_self(), "socket-io");
      made->context.run();
    }).detach();
    return made;
  }();
  return loop->context;
}

}  // namespace sockets
