/*
 * Grabs media keys from X11 and offers them to a callback as system-defined events. create opens
 * the grabber and requests the keys, run serves it, and handle turns a grabbed key into an event
 * and the callback's answer into a decision. enable switches between the media keys and an empty
 * request, and invalidate stops the grabber.
 */
#include "EventTap.h"

#include <X11/XF86keysym.h>

#include <map>

#include "appkit/Event.h"

namespace hotkeys {

namespace {

// The grab list and the lookup in handle both read this table, so a new entry is grabbed and
// translated together.
const std::map<unsigned long, int>& mediaKeys() {
  static const std::map<unsigned long, int> keys = {
      {XF86XK_AudioPlay, kMediaKeyPlay},       {XF86XK_AudioNext, kMediaKeyNext},
      {XF86XK_AudioPrev, kMediaKeyPrevious},   {XF86XK_AudioForward, kMediaKeyFast},
      {XF86XK_AudioRewind, kMediaKeyRewind},
  };
  return keys;
}

std::vector<GrabbedKey> mediaKeyGrabs() {
  std::vector<GrabbedKey> grabs;
  for (const auto& [keysym, code] : mediaKeys()) grabs.push_back(GrabbedKey{keysym, 0});
  return grabs;
}

constexpr CGEventMask kSystemDefinedMask = CGEventMask{1} << kCGEventSystemDefined;

}  // namespace

std::shared_ptr<appkit::Event> CGEvent::applicationEvent() const {
  return appkit::Event::otherEvent(static_cast<appkit::Event::Type>(_type), _subtype, _data1);
}

std::unique_ptr<EventTap> EventTap::create(CGEventTapLocation, CGEventTapPlacement, CGEventTapOptions,
                                           CGEventMask mask, CGEventTapCallBack callback, void* userInfo) {
  if (!(mask & kSystemDefinedMask) || !callback) return nullptr;
  std::unique_ptr<EventTap> tap(new EventTap(callback, userInfo));
  EventTap* raw = tap.get();
  // The captured pointer stays valid when the caller receives the unique_ptr, because the tap
  // itself does not move.
  tap->_grabber = KeyGrabber::open(KeyGrabber::Mode::Synchronous,
                                   [raw](const GrabbedKeyEvent& event) { return raw->handle(event); });
  if (!tap->_grabber) return nullptr;
  // Held once the tap is served (nobody serves it yet, so this does not wait).
  tap->_enabled.store(true);
  tap->_lastRequest = tap->_grabber->requestKeys(mediaKeyGrabs());
  return tap;
}

EventTap::EventTap(CGEventTapCallBack callback, void* userInfo) : _callback(callback), _userInfo(userInfo) {}

EventTap::~EventTap() = default;

void EventTap::enable(bool enabled) {
  std::uint64_t request = 0;
  {
    std::lock_guard guard(_enableLock);
    if (_enabled.load() != enabled) {
      _enabled.store(enabled);
      _lastRequest = _grabber->requestKeys(enabled ? mediaKeyGrabs() : std::vector<GrabbedKey>{});
    }
    // Copied under the lock so that the wait below can run without holding it.
    request = _lastRequest;
  }
  // Also when the state was already asked for: it may not be in place yet.
  _grabber->waitForKeys(request);
}

void EventTap::run() { _grabber->run(); }

void EventTap::invalidate() { _grabber->stop(); }

KeyGrabber::Decision EventTap::handle(const GrabbedKeyEvent& event) {
  const auto found = mediaKeys().find(event.key.keysym);
  if (found == mediaKeys().end()) return KeyGrabber::Decision::Pass;
  const long state = event.pressed ? kMediaKeyStateDown : kMediaKeyStateUp;
  // The key code starts at bit 16, the state at bit 8, and bit 0 marks a repeat: code 3, state 2
  // and a repeat would give 0x30201.
  CGEvent tapped(kCGEventSystemDefined, kSystemDefinedSubtypeAuxControlButtons,
                 (static_cast<long>(found->second) << 16) | (state << 8) | (event.repeated ? 1 : 0));
  CGEvent* result = _callback(nullptr, kCGEventSystemDefined, &tapped, _userInfo);
  // Only null or non-null counts: null takes the key, and changes to the event are not read back.
  return result ? KeyGrabber::Decision::Pass : KeyGrabber::Decision::Take;
}

}  // namespace hotkeys
