#include "XConnection.h"

#include <X11/Xlib.h>

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

namespace hotkeys {

namespace {

// Xlib's handlers are process-wide; what they report is kept per connection. Connections of
// other code in the process keep the handlers that were in place before.
struct ErrorRecord {
  std::mutex lock;
  std::set<Display*> ours;
  std::map<Display*, int> firstError;
  std::set<Display*> lost;
  XErrorHandler previousErrorHandler = nullptr;
  XIOErrorHandler previousIOErrorHandler = nullptr;
};

ErrorRecord& errorRecord() {
  // Connections closed by objects that static destruction ends still reach it.
  static auto* record = new ErrorRecord;
  return *record;
}

int recordError(Display* display, XErrorEvent* error) {
  auto& record = errorRecord();
  XErrorHandler previous = nullptr;
  {
    std::lock_guard guard(record.lock);
    if (record.ours.count(display)) {
      record.firstError.emplace(display, error->error_code);
      return 0;
    }
    previous = record.previousErrorHandler;
  }
  return previous ? previous(display, error) : 0;
}

// Returning (instead of exiting, as Xlib's own handlers do) leaves the connection dead but the
// program running.
int recordIOError(Display* display) {
  auto& record = errorRecord();
  XIOErrorHandler previous = nullptr;
  {
    std::lock_guard guard(record.lock);
    if (record.ours.count(display)) return 0;
    previous = record.previousIOErrorHandler;
  }
  return previous ? previous(display) : 0;
}

void recordLost(Display* display, void*) {
  auto& record = errorRecord();
  std::lock_guard guard(record.lock);
  record.lost.insert(display);
}

void installHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    auto& record = errorRecord();
    std::lock_guard guard(record.lock);
    record.previousErrorHandler = XSetErrorHandler(recordError);
    record.previousIOErrorHandler = XSetIOErrorHandler(recordIOError);
  });
}

}  // namespace

std::unique_ptr<XConnection> XConnection::open() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return nullptr;
  installHandlers();
  Display* display = XOpenDisplay(name);
  if (!display) return nullptr;
  XSetIOErrorExitHandler(display, recordLost, nullptr);
  {
    auto& record = errorRecord();
    std::lock_guard guard(record.lock);
    record.ours.insert(display);
  }
  return std::unique_ptr<XConnection>(new XConnection(display));
}

XConnection::XConnection(Display* display) : _display(display) {}

XConnection::~XConnection() {
  // Xlib's state of a lost connection may still count a reader that never came back, and closing
  // it would wait for that reader forever: only its descriptor is closed (the rest stays behind).
  // A connection found lost while closing is reported to our handlers, so it stays ours until then.
  if (isLost()) {
    ::close(ConnectionNumber(_display));
  } else {
    XCloseDisplay(_display);
  }
  auto& record = errorRecord();
  std::lock_guard guard(record.lock);
  record.ours.erase(_display);
  record.firstError.erase(_display);
  record.lost.erase(_display);
}

int XConnection::descriptor() const { return ConnectionNumber(_display); }

bool XConnection::isLost() const {
  auto& record = errorRecord();
  std::lock_guard guard(record.lock);
  return record.lost.count(_display) != 0;
}

int XConnection::syncAndTakeError() {
  if (isLost()) return BadImplementation;
  XSync(_display, False);
  auto& record = errorRecord();
  std::lock_guard guard(record.lock);
  auto found = record.firstError.find(_display);
  if (found == record.firstError.end()) return record.lost.count(_display) ? BadImplementation : 0;
  const int error = found->second;
  record.firstError.erase(found);
  return error;
}

}  // namespace hotkeys
