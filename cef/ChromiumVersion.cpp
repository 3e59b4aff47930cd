/*
 * Learns a browser's version by running it with `--version` and reading what it prints.
 * chromiumVersion starts the program and collects its output through a pipe until the output ends,
 * the time is up or enough has come; versionFromVersionOutput then picks the first fitting word of
 * the first line. Each failure on the way ends in an empty string.
 */
#include "cef/ChromiumVersion.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <sstream>

#include "cef/ChildProcess.h"

namespace cef {

namespace {
// More than any version line; what a broken program writes beyond it is not read.
constexpr std::size_t kMaxOutput = 4096;

// Chromium's versions have four numbers: major, minor, build and patch.
bool isVersion(const std::string& word) {
  int numbers = 0;
  bool inNumber = false;
  for (const char c : word) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      if (!inNumber) ++numbers;
      inNumber = true;
    } else if (c == '.' && inNumber) {
      inNumber = false;
    } else {
      return false;
    }
  }
  // The last number must still be open here, so "1.2.3.4." fails although it counts four.
  return inNumber && numbers == 4;
}
}  // namespace

std::string versionFromVersionOutput(const std::string& output) {
  std::istringstream words(output.substr(0, output.find('\n')));
  for (std::string word; words >> word;) {
    if (isVersion(word)) return word;
  }
  return {};
}

std::string chromiumVersion(const std::string& executable, std::chrono::milliseconds timeout) {
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return {};
  const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ChildProcess child;
  std::string error;
  // The closes that follow leave this process without a writing end, so the read below sees the
  // end of the output once the child exits.
  const bool started = child.spawn({executable, "--version"}, {{1, output[1]}, {2, nowhere}}, error);
  ::close(output[1]);
  ::close(nowhere);
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (started && text.size() < kMaxOutput) {
    // Measured against one fixed deadline, so output that trickles in cannot stretch the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{output[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
    char chunk[512];
    const ssize_t got = ::read(output[0], chunk, sizeof chunk);
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(output[0]);
  child.terminate(std::chrono::milliseconds(200));
  return versionFromVersionOutput(text);
}

}  // namespace cef
