#pragma once
// The system log's lines, read back from an additional output: an in-memory file that the log
// appends to and take() reads on from where it last stopped, so a log call never waits for a
// reader however much is logged between two takes.

#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "foundation/SystemLog.h"

namespace quellora::test {

class LogCapture {
 public:
  static LogCapture& shared() {
    static LogCapture capture;
    return capture;
  }
  // Whatever was logged since the last call.
  std::string take() {
    std::string text;
    char chunk[4096];
    ssize_t n = 0;
    while ((n = pread(_fd, chunk, sizeof chunk, _readOffset)) > 0) {
      text.append(chunk, static_cast<std::size_t>(n));
      _readOffset += n;
    }
    return text;
  }

 private:
  LogCapture() : _fd(memfd_create("log-capture", MFD_CLOEXEC)) {
    if (_fd >= 0) foundation::SystemLog::addOutputFile(_fd);
  }
  int _fd;
  off_t _readOffset = 0;
};

}  // namespace quellora::test
