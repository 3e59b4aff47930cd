/*
 * Runs a virtual X server for a test and records the keys that reach a window on it. TestDisplay
 * starts Xvfb, learns its display number through a pipe and puts it in DISPLAY, which the window
 * manager, xdotool and FocusedTestWindow then connect through, so it has to come first.
 * FocusedTestWindow takes the focus when constructed. Key presses wait in the Xlib queue until
 * drain() moves their names to _pressed, which the waiting methods poll.
 */
#include "TestDisplay.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

extern char** environ;

namespace foundation::testing {

namespace {

// The pointers in argv borrow from `arguments`, which outlives the call. The child gets the
// environment as it is now, including a DISPLAY set earlier. Callers must reap the pid; -1 means
// nothing was started.
pid_t spawn(const std::vector<std::string>& arguments, const posix_spawn_file_actions_t* actions) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

}  // namespace

TestDisplay::TestDisplay(const std::string& screen) {
  int pipe[2];
  // Close-on-exec keeps the child from holding the pipe under its original numbers. Once the
  // parent closes its write end, a server that dies leaves none open, and the read below sees the
  // end instead of waiting.
  if (::pipe2(pipe, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], 3);  // dup2 clears close-on-exec
  // -noreset: the server would otherwise start afresh whenever its last client leaves, refusing
  // connections and forgetting the focus meanwhile.
  _pid = spawn({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", screen}, &actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  std::string number;
  // The server writes its display number once it accepts clients.
  pollfd readable{pipe[0], POLLIN, 0};
  // The number may arrive in pieces, so it is read a byte at a time up to the newline: "99" and a
  // newline give ":99". Each wait lasts at most 30 seconds.
  while (_pid > 0 && ::poll(&readable, 1, 30000) > 0) {
    char c = 0;
    if (::read(pipe[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(pipe[0]);
  // Without a number no client could find the server, so it is killed and reaped, and DISPLAY
  // stays untouched.
  if (number.empty()) {
    if (_pid > 0) {
      ::kill(_pid, SIGKILL);
      ::waitpid(_pid, nullptr, 0);
    }
    _pid = -1;
    return;
  }
  _name = ":" + number;
  _environment.set("DISPLAY", _name);
}

TestDisplay::~TestDisplay() {
  // The window manager is a client of the server, so it is stopped and reaped first.
  if (_windowManager > 0) {
    ::kill(_windowManager, SIGTERM);
    ::waitpid(_windowManager, nullptr, 0);
  }
  if (_pid <= 0) return;
  ::kill(_pid, SIGTERM);
  ::waitpid(_pid, nullptr, 0);
}

bool TestDisplay::startWindowManager() {
  if (_pid <= 0) return false;
  // A second call starts no second window manager. True means the process was started, not that it
  // already manages windows.
  if (_windowManager <= 0) _windowManager = spawn({"openbox", "--sm-disable"}, nullptr);
  return _windowManager > 0;
}

bool TestDisplay::xdotool(const std::vector<std::string>& arguments) const {
  std::vector<std::string> command = {"xdotool"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const pid_t pid = spawn(command, nullptr);
  if (pid <= 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // An xdotool ended by a signal counts as failure, like a nonzero exit status.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

FocusedTestWindow::FocusedTestWindow(const std::string& instance, const std::string& className) {
  _display = XOpenDisplay(nullptr);
  if (!_display) return;
  const Window root = DefaultRootWindow(_display);
  const Window window = XCreateSimpleWindow(_display, root, 0, 0, 200, 100, 0, 0, 0);
  XClassHint hint;
  hint.res_name = const_cast<char*>(instance.c_str());
  hint.res_class = const_cast<char*>(className.c_str());
  XSetClassHint(_display, window, &hint);
  // Selected before mapping, or the MapNotify awaited below could be missed.
  XSelectInput(_display, window, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
  XMapWindow(_display, window);
  // X refuses the focus to a window that is not viewable, so the mapping has to be confirmed
  // first. Only structure events are taken here; key events stay queued.
  for (;;) {
    XEvent event;
    XWindowEvent(_display, window, StructureNotifyMask, &event);
    if (event.type == MapNotify) break;
  }
  XSetInputFocus(_display, window, RevertToParent, CurrentTime);
  // Returns once the server has handled the focus request, so keys sent after construction do not
  // overtake it.
  XSync(_display, False);
  _window = window;
}

FocusedTestWindow::~FocusedTestWindow() {
  if (!_display) return;
  // Gone (and the focus back at the root) before this returns: left to the server's handling of
  // the closed connection, the focus could fall back after the next window has taken it.
  if (_window) XDestroyWindow(_display, _window);
  XSync(_display, False);
  XCloseDisplay(_display);
}

void FocusedTestWindow::drain() {
  if (!_display) return;
  // XPending does not block, so this takes what has arrived and returns.
  while (XPending(_display) > 0) {
    XEvent event;
    XNextEvent(_display, &event);
    if (event.type != KeyPress) continue;
    // Index 0 is the key without modifiers, so Shift+A is recorded as "a".
    const KeySym keysym = XLookupKeysym(&event.xkey, 0);
    if (IsModifierKey(keysym)) continue;  // the Ctrl of Ctrl+N is part of the combination
    const char* name = XKeysymToString(keysym);
    _pressed.push_back(name ? name : "?");
  }
}

std::vector<std::string> FocusedTestWindow::pressedKeys() {
  drain();
  return _pressed;
}

// `count` is the total since the window was made: with two keys already recorded, waiting for one
// more takes 3. On timeout the shorter list is returned.
std::vector<std::string> FocusedTestWindow::waitForPressedKeys(std::size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  drain();
  while (_pressed.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    drain();
  }
  return _pressed;
}

}  // namespace foundation::testing

namespace foundation::testing {

// `key` is an X keysym name, such as "Return". A press recorded earlier satisfies it at once, and
// on timeout the list comes back without it.
std::vector<std::string> FocusedTestWindow::waitForPressedKey(const std::string& key, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const auto arrived = [&] {
    drain();
    return std::find(_pressed.begin(), _pressed.end(), key) != _pressed.end();
  };
  while (!arrived() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return _pressed;
}

}  // namespace foundation::testing
