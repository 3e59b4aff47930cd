#pragma once
// An event tap for the keyboard's media keys, on X key grabs: while it is enabled it holds the
// play/pause, next, previous, fast-forward and rewind keys, and every press and release of them
// comes to its callback as a system-defined event (type 14, subtype 8, the key code in bits 16 to
// 31 of the first data word and the key state in bits 8 to 15: 0x0A down, 0x0B up; bit 0 marks a
// repeat). The event the callback returns goes on to the focused window; none swallows it. A
// disabled tap holds nothing, so the keys reach whoever else wants them.
//
// The tap is served by the thread that calls run(); the callback runs there. Enabling and
// disabling may be done from any thread: from another thread it takes effect before it returns.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "KeyGrabber.h"

namespace appkit {
class Event;
}

namespace hotkeys {

using CGEventType = std::uint32_t;
using CGEventMask = std::uint64_t;
constexpr CGEventType kCGEventSystemDefined = 14;
// Callback types that tell about the tap itself rather than an event.
constexpr CGEventType kCGEventTapDisabledByTimeout = 0xFFFFFFFE;
constexpr CGEventType kCGEventTapDisabledByUserInput = 0xFFFFFFFF;

enum CGEventTapLocation { kCGSessionEventTap = 1 };
enum CGEventTapPlacement { kCGHeadInsertEventTap = 0 };
enum CGEventTapOptions { kCGEventTapOptionDefault = 0 };

// Auxiliary control buttons (media keys) of system-defined events.
constexpr short kSystemDefinedSubtypeAuxControlButtons = 8;
constexpr int kMediaKeyPlay = 16;
constexpr int kMediaKeyNext = 17;
constexpr int kMediaKeyPrevious = 18;
constexpr int kMediaKeyFast = 19;
constexpr int kMediaKeyRewind = 20;
constexpr int kMediaKeyStateDown = 0x0A;
constexpr int kMediaKeyStateUp = 0x0B;

class CGEvent {
 public:
  CGEvent(CGEventType type, short subtype, long data1) : _type(type), _subtype(subtype), _data1(data1) {}
  CGEventType type() const { return _type; }
  // The same event as the application's event model has it.
  std::shared_ptr<appkit::Event> applicationEvent() const;

 private:
  CGEventType _type;
  short _subtype;
  long _data1;
};

using CGEventTapProxy = void*;
// Returns the event to pass on, or null to swallow it.
using CGEventTapCallBack = CGEvent* (*)(CGEventTapProxy proxy, CGEventType type, CGEvent* event, void* userInfo);

class EventTap {
 public:
  // Null when no tap can be made: no X display, or a mask without system-defined events (the
  // only kind this tap delivers). The tap starts enabled.
  static std::unique_ptr<EventTap> create(CGEventTapLocation location, CGEventTapPlacement placement,
                                          CGEventTapOptions options, CGEventMask mask, CGEventTapCallBack callback,
                                          void* userInfo);
  // Stops serving; the thread in run() must have returned or return by itself (see invalidate()).
  ~EventTap();

  void enable(bool enabled);
  bool isEnabled() const { return _enabled.load(); }
  // Serves the tap on the calling thread until invalidate() or until the display goes away.
  void run();
  void invalidate();

 private:
  EventTap(CGEventTapCallBack callback, void* userInfo);
  KeyGrabber::Decision handle(const GrabbedKeyEvent& event);

  const CGEventTapCallBack _callback;
  void* const _userInfo;
  std::mutex _enableLock;  // one switch at a time, so the last one asked is the one in place
  std::atomic<bool> _enabled{false};
  std::uint64_t _lastRequest = 0;  // under _enableLock
  std::unique_ptr<KeyGrabber> _grabber;
};

}  // namespace hotkeys
