#pragma once
// A private X display for one test: Xvfb on a free display number (-displayfd), no TCP, never reset, with
// DISPLAY pointing at it while the object lives; stopped by its process id. Plus a focused window
// of a chosen class that records the keys it receives, and key input through xdotool.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "TemporaryHome.h"

struct _XDisplay;

namespace foundation::testing {

class TestDisplay {
 public:
  // `screen` is the screen's size and depth, as Xvfb's -screen takes it.
  explicit TestDisplay(const std::string& screen = "640x480x24");
  ~TestDisplay();
  TestDisplay(const TestDisplay&) = delete;
  TestDisplay& operator=(const TestDisplay&) = delete;

  bool isRunning() const { return _pid > 0; }
  pid_t pid() const { return _pid; }
  const std::string& name() const { return _name; }

  // Runs xdotool with `arguments` on this display; true when it succeeded.
  bool xdotool(const std::vector<std::string>& arguments) const;

  // Starts openbox on this display (reparenting and focus differ without a window manager); it is
  // stopped before the display. True when it started.
  bool startWindowManager();

 private:
  pid_t _pid = -1;
  pid_t _windowManager = -1;
  std::string _name;
  ScopedEnvironment _environment;
};

// A top-level window with WM_CLASS (instance, class) that holds the keyboard focus.
class FocusedTestWindow {
 public:
  FocusedTestWindow(const std::string& instance, const std::string& className);
  ~FocusedTestWindow();
  FocusedTestWindow(const FocusedTestWindow&) = delete;
  FocusedTestWindow& operator=(const FocusedTestWindow&) = delete;

  bool isShown() const { return _window != 0; }
  // Key presses received so far, as key symbol names ("XF86AudioPlay"), in order; modifier keys
  // are left out.
  std::vector<std::string> pressedKeys();
  // Waits until a press of `key` has arrived or `timeout` has passed; the presses so far.
  std::vector<std::string> waitForPressedKey(const std::string& key, std::chrono::milliseconds timeout);
  // Waits until `count` presses have arrived or `timeout` has passed; the presses so far.
  std::vector<std::string> waitForPressedKeys(std::size_t count, std::chrono::milliseconds timeout);

 private:
  void drain();
  _XDisplay* _display = nullptr;
  unsigned long _window = 0;
  std::vector<std::string> _pressed;
};

}  // namespace foundation::testing
