#pragma once
// The one thread on which the socket library does its I/O: connecting, accepting, reading, writing
// and time-outs of every socket run here; delegates hear of them on their own queues.

namespace asio {
class io_context;
}

namespace sockets {

class SocketIoThread {
 public:
  // Started on first use; stopped when the process exits.
  static asio::io_context& context();
};

}  // namespace sockets
