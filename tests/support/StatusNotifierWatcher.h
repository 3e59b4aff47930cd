#pragma once
// A StatusNotifierWatcher of the test's own on the session bus of the moment: the fixture script
// status-notifier-watcher.py, which writes "ready" once it serves, then the bus name and object
// path of each item registered with it, to a file. Stopped by its pid.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>

#include "PrivateSessionBus.h"
#include "foundation/RunLoop.h"

namespace quellora::testing {

class StatusNotifierWatcher {
 public:
  // Starts `script`, its output in the file `output`.
  StatusNotifierWatcher(const std::string& script, std::string output) : _output(std::move(output)) {
    const int file = ::open(_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    _pid = spawnProgram({"/usr/bin/python3", script}, -1, file, -1, &_error);
    ::close(file);
  }
  ~StatusNotifierWatcher() {
    if (_pid > 0) stopProgram(_pid);
  }
  StatusNotifierWatcher(const StatusNotifierWatcher&) = delete;
  StatusNotifierWatcher& operator=(const StatusNotifierWatcher&) = delete;

  bool isRunning() const { return _pid > 0; }
  const std::string& error() const { return _error; }

  // What it has written so far.
  std::string output() const {
    std::ifstream file(_output);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  // Waits, serving the main run loop, until it serves; false when it did not within `timeout`.
  bool waitUntilReady(std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    return foundation::RunLoop::main().runUntil([&] { return output().find("ready") != std::string::npos; }, timeout);
  }

  // The bus name and object path of the first item registered with it, once one is (serving the
  // main run loop meanwhile); empty when none came within `timeout`.
  std::pair<std::string, std::string> registeredItem(std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    std::smatch found;
    std::string registered;
    foundation::RunLoop::main().runUntil(
        [&] {
          registered = output();
          return std::regex_search(registered, found, std::regex(R"((:\S+) (/\S+))"));
        },
        timeout);
    if (found.empty()) return {};
    return {found[1], found[2]};
  }

 private:
  std::string _output;
  std::string _error;
  pid_t _pid = -1;
};

}  // namespace quellora::testing
