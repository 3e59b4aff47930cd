#pragma once
// The last lines a child process writes to a pipe, read on an event loop as they come and kept
// within bounds (a few lines, each cut to a bounded length); older lines are dropped.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace asio {
class io_context;
}

namespace cef {

class OutputTail {
 public:
  static constexpr std::size_t kKeptLines = 16;
  static constexpr std::size_t kLineLength = 1024;

  // Takes `descriptor`, the pipe's reading end.
  OutputTail(asio::io_context& context, int descriptor);
  ~OutputTail();
  OutputTail(const OutputTail&) = delete;
  OutputTail& operator=(const OutputTail&) = delete;

  // The lines kept, oldest first, after reading what the pipe holds now (without waiting); a last
  // line without its line break counts.
  std::vector<std::string> lines();

  struct State;  // shared with the pending read

 private:
  std::shared_ptr<State> _state;
};

}  // namespace cef
