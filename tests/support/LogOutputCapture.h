#pragma once
// What the process logs to the system log's additional outputs, where the application's log file
// is one, while the object lives: a scratch file added as an output, removed with the object.

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "foundation/SystemLog.h"

namespace foundation::testing {

class LogOutputCapture {
 public:
  LogOutputCapture() {
    char path[] = "/tmp/log-output-XXXXXX";
    _fd = ::mkstemp(path);
    if (_fd < 0) return;
    ::unlink(path);
    SystemLog::addOutputFile(_fd);
  }
  ~LogOutputCapture() {
    if (_fd < 0) return;
    SystemLog::removeOutputFile(_fd);
    ::close(_fd);
  }
  LogOutputCapture(const LogOutputCapture&) = delete;
  LogOutputCapture& operator=(const LogOutputCapture&) = delete;

  // Every line logged so far.
  std::string text() const {
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = ::pread(_fd, chunk, sizeof chunk, static_cast<off_t>(text.size()))) > 0;) {
      text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  int _fd = -1;
};

}  // namespace foundation::testing
