#pragma once
// A NUL-framed message channel over file descriptors on an Asio event loop: the DevTools pipe
// (one descriptor each way) and the render host's socket (one descriptor both ways). Every
// callback runs on the loop's thread; none runs after close().

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include "cef/MessageFramer.h"

namespace cef {

class FramedChannel : public std::enable_shared_from_this<FramedChannel> {
 public:
  using MessageHandler = std::function<void(std::string message)>;
  using ClosedHandler = std::function<void()>;

  // Takes ownership of both descriptors (`readFd` may equal `writeFd`).
  static std::shared_ptr<FramedChannel> create(asio::io_context& context, int readFd, int writeFd);
  ~FramedChannel();

  // `onClosed` runs once, when the peer closes its end or the channel fails; not after close().
  void start(MessageHandler onMessage, ClosedHandler onClosed);
  // Queues one message (the terminator is added here).
  void send(std::string_view message);
  void close();
  bool isOpen() const { return _open; }

 private:
  FramedChannel(asio::io_context& context, int readFd, int writeFd);
  void readMore();
  void writeNext();
  void fail();

  asio::posix::stream_descriptor _reader;
  asio::posix::stream_descriptor _writer;
  MessageFramer _framer;
  std::deque<std::string> _writeQueue;
  std::string _readBuffer;
  MessageHandler _onMessage;
  ClosedHandler _onClosed;
  bool _open = true;
};

}  // namespace cef
