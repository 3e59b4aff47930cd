/*
 * Carries NUL-framed messages over two descriptors with one read and at most one write
 * outstanding. Each pending operation holds a reference to the channel, so a started channel lives
 * until it fails or close() is called, even if its owner drops it.
 */
#include "cef/FramedChannel.h"

#include <unistd.h>

#include <asio/read.hpp>
#include <asio/write.hpp>

#include "cef/Log.h"

namespace cef {

namespace {
constexpr size_t kReadChunk = 1u << 16;
}

std::shared_ptr<FramedChannel> FramedChannel::create(asio::io_context& context, int readFd, int writeFd) {
  // Each stream_descriptor closes its own descriptor, so a shared one is duplicated to give each
  // side its own.
  if (readFd == writeFd) writeFd = ::dup(readFd);
  return std::shared_ptr<FramedChannel>(new FramedChannel(context, readFd, writeFd));
}

FramedChannel::FramedChannel(asio::io_context& context, int readFd, int writeFd)
    : _reader(context, readFd), _writer(context, writeFd) {
  _readBuffer.resize(kReadChunk);
}

FramedChannel::~FramedChannel() { close(); }

void FramedChannel::start(MessageHandler onMessage, ClosedHandler onClosed) {
  _onMessage = std::move(onMessage);
  _onClosed = std::move(onClosed);
  readMore();
}

void FramedChannel::readMore() {
  _reader.async_read_some(asio::buffer(_readBuffer), [self = shared_from_this()](std::error_code error, size_t count) {
    if (!self->_open) return;
    if (error) return self->fail();
    std::vector<std::string> messages;
    if (!self->_framer.append(std::string_view(self->_readBuffer.data(), count), messages)) {
      logLine("a message over the size limit was dropped");
    }
    for (auto& message : messages) {
      // The previous message's handler may have closed the channel.
      if (!self->_open) return;
      self->_onMessage(std::move(message));
    }
    if (self->_open) self->readMore();
  });
}

void FramedChannel::send(std::string_view message) {
  if (!_open) return;
  // A non-empty queue means a write is running, and its completion will send this message.
  // Appending to a deque leaves the front string, which that write is reading, where it is.
  bool idle = _writeQueue.empty();
  _writeQueue.push_back(MessageFramer::frame(message));
  if (idle) writeNext();
}

void FramedChannel::writeNext() {
  asio::async_write(_writer, asio::buffer(_writeQueue.front()), [self = shared_from_this()](std::error_code error, size_t) {
    if (!self->_open) return;
    if (error) return self->fail();
    self->_writeQueue.pop_front();
    if (!self->_writeQueue.empty()) self->writeNext();
  });
}

void FramedChannel::fail() {
  if (!_open) return;
  // Taken out first and called last, so the handler runs once and finds the channel closed.
  auto onClosed = std::move(_onClosed);
  close();
  if (onClosed) onClosed();
}

void FramedChannel::close() {
  if (!_open) return;
  _open = false;
  std::error_code ignored;
  _reader.close(ignored);
  _writer.close(ignored);
  _writeQueue.clear();
}

}  // namespace cef
