#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cef/OutputTail.h"
#include "foundation/RunLoop.h"

namespace cef {
namespace {

using namespace std::chrono_literals;

void writeAll(int descriptor, const std::string& text) {
  for (std::size_t written = 0; written < text.size();) {
    const ssize_t count = ::write(descriptor, text.data() + written, text.size() - written);
    ASSERT_GT(count, 0);
    written += static_cast<std::size_t>(count);
  }
}

// A writer that says much: the tail keeps its last lines, each cut to its bound, and the line it
// has not ended yet; what it reads on the loop and what is still in the pipe both count.
TEST(OutputTailTest, KeepsTheLastLinesWithinBounds) {
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  OutputTail tail(foundation::RunLoop::main().context(), pipe[0]);
  for (int i = 0; i < 40; ++i) writeAll(pipe[1], "line " + std::to_string(i) + "\n");
  foundation::RunLoop::main().runFor(50ms);
  writeAll(pipe[1], std::string(OutputTail::kLineLength + 500, 'x') + "\nunfinished");
  const std::vector<std::string> lines = tail.lines();
  ASSERT_EQ(lines.size(), OutputTail::kKeptLines + 1);
  EXPECT_EQ(lines.front(), "line " + std::to_string(40 - (OutputTail::kKeptLines - 1)));
  EXPECT_EQ(lines[OutputTail::kKeptLines - 1], std::string(OutputTail::kLineLength, 'x'));
  EXPECT_EQ(lines.back(), "unfinished");
  ::close(pipe[1]);
  foundation::RunLoop::main().runFor(50ms);
  EXPECT_EQ(tail.lines().size(), OutputTail::kKeptLines + 1) << "the writer's end changes nothing";
}

}  // namespace
}  // namespace cef
