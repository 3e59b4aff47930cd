#pragma once
// One connection to the X server that $DISPLAY names. An X error never ends the program: errors
// are recorded per connection and collected with syncAndTakeError(), and a server that goes away
// leaves the connection marked lost instead of exiting the process. A connection is used by one
// thread at a time.

#include <memory>

struct _XDisplay;

namespace hotkeys {

class XConnection {
 public:
  // Null when $DISPLAY is unset or names no reachable server.
  static std::unique_ptr<XConnection> open();
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  _XDisplay* display() const { return _display; }
  int descriptor() const;
  // The server went away (or the connection broke); nothing more can be done with it.
  bool isLost() const;
  // Waits until the server has handled every request sent so far and returns the error code of
  // the first one that failed since the last call (0 when none did).
  int syncAndTakeError();

 private:
  explicit XConnection(_XDisplay* display);
  _XDisplay* _display;
};

}  // namespace hotkeys
