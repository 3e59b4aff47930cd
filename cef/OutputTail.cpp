/*
 * Collects the last lines of a pipe through a chain of asynchronous reads, each starting the next.
 * Bytes read by the loop and by lines() both go through State::take, which cuts them into lines.
 * State has no lock, so lines() must not run at the same time as the loop's handler.
 */
#include "cef/OutputTail.h"

#include <array>
#include <deque>

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>

namespace cef {

struct OutputTail::State {
  State(asio::io_context& context, int descriptor) : pipe(context, descriptor) {}

  void take(const char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      if (bytes[i] == '\n') {
        keep(std::move(partial));
        partial.clear();
      } else if (partial.size() < kLineLength) {
        partial.push_back(bytes[i]);
      }
    }
  }
  void keep(std::string line) {
    lines.push_back(std::move(line));
    if (lines.size() > kKeptLines) lines.pop_front();
  }

  asio::posix::stream_descriptor pipe;
  std::array<char, 4096> buffer{};
  std::deque<std::string> lines;
  std::string partial;
};

namespace {

void readOn(const std::shared_ptr<OutputTail::State>& state) {
  state->pipe.async_read_some(asio::buffer(state->buffer), [state](std::error_code error, std::size_t count) {
    if (error) return;  // the writer has gone, or the tail was dropped
    state->take(state->buffer.data(), count);
    readOn(state);
  });
}

}  // namespace

OutputTail::OutputTail(asio::io_context& context, int descriptor)
    : _state(std::make_shared<State>(context, descriptor)) {
  std::error_code ignored;
  // Lets lines() stop with an error when the pipe is empty instead of blocking.
  _state->pipe.non_blocking(true, ignored);
  readOn(_state);
}

OutputTail::~OutputTail() {
  std::error_code ignored;
  // Ends the pending read with an error; its handler then gives up its reference to State.
  _state->pipe.close(ignored);
}

std::vector<std::string> OutputTail::lines() {
  std::error_code error;
  while (_state->pipe.is_open()) {
    const std::size_t count = _state->pipe.read_some(asio::buffer(_state->buffer), error);
    if (error) break;
    _state->take(_state->buffer.data(), count);
  }
  std::vector<std::string> kept(_state->lines.begin(), _state->lines.end());
  // Added to the copy only, since the rest of the line may still arrive; with 16 full lines kept,
  // the result has 17 entries.
  if (!_state->partial.empty()) kept.push_back(_state->partial);
  return kept;
}

}  // namespace cef
