#pragma once
// What the process logs to the system log's additional outputs, where the application's log file
// is one, while the object lives: an in-memory file added as an output (removed with the object),
// which the log appends to and which is read back without ever making a log call wait, however
// much is logged between two reads.

#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "foundation/SystemLog.h"

namespace foundation::testing {

class LogOutputCapture {
 public:
  LogOutputCapture() : _fd(::memfd_create("log-output", MFD_CLOEXEC)) {
    if (_fd >= 0) SystemLog::addOutputFile(_fd);
  }
  ~LogOutputCapture() {
    if (_fd < 0) return;
    SystemLog::removeOutputFile(_fd);
    ::close(_fd);
  }
  LogOutputCapture(const LogOutputCapture&) = delete;
  LogOutputCapture& operator=(const LogOutputCapture&) = delete;

  // Every line logged so far.
  std::string text() const { return readFrom(0); }
  // Whatever was logged since the last call.
  std::string take() {
    std::string text = readFrom(_taken);
    _taken += static_cast<off_t>(text.size());
    return text;
  }

 private:
  std::string readFrom(off_t offset) const {
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = ::pread(_fd, chunk, sizeof chunk, offset + static_cast<off_t>(text.size()))) > 0;) {
      text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
  }

  int _fd = -1;
  off_t _taken = 0;
};

}  // namespace foundation::testing
