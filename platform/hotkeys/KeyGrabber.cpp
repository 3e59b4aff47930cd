#include "KeyGrabber.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "XConnection.h"
#include "foundation/SystemLog.h"

namespace hotkeys {

namespace {

// An event's state also carries pointer button bits. Masking with this drops them, so a key
// pressed while a mouse button is down still finds its entry.
constexpr unsigned kAllModifiers = ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;
// Long enough for a loaded machine; a grabber that is served answers in milliseconds.
constexpr auto kApplyWait = std::chrono::seconds(5);

std::string keyName(unsigned long keysym) {
  const char* name = XKeysymToString(keysym);
  return name ? name : "keysym " + std::to_string(keysym);
}

// Every key code that carries `keysym`, at any level.
std::vector<unsigned> keycodesFor(Display* display, unsigned long keysym) {
  int minimum = 0, maximum = 0;
  XDisplayKeycodes(display, &minimum, &maximum);
  int perCode = 0;
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(minimum), maximum - minimum + 1, &perCode);
  std::vector<unsigned> codes;
  if (!map) return codes;
  for (int code = minimum; code <= maximum; ++code) {
    for (int level = 0; level < perCode; ++level) {
      // The map has perCode symbols for each code, starting at the minimum: with minimum 8 and 7
      // symbols, level 1 of code 10 is at (10 - 8) * 7 + 1 = 15. The first match ends the search,
      // so a code is listed once.
      if (map[(code - minimum) * perCode + level] == keysym) {
        codes.push_back(static_cast<unsigned>(code));
        break;
      }
    }
  }
  XFree(map);
  return codes;
}

// Every combination of the given lock modifiers, none included.
std::vector<unsigned> lockVariants(unsigned locks) {
  std::vector<unsigned> variants{0};
  for (unsigned bit = 1; bit <= Mod5Mask; bit <<= 1) {
    if (!(locks & bit)) continue;
    // The count is taken before the list grows, so each lock bit doubles it: bits 2 and 16 turn
    // {0} into {0, 2} and then {0, 2, 16, 18}.
    const std::size_t count = variants.size();
    for (std::size_t i = 0; i < count; ++i) variants.push_back(variants[i] | bit);
  }
  return variants;
}

}  // namespace

std::unique_ptr<KeyGrabber> KeyGrabber::open(Mode mode, Handler handler) {
  auto connection = XConnection::open();
  if (!connection) return nullptr;
  // Non-blocking, so neither a wake nor the read that drains it can stall. Several wakes add up in
  // one counter and cost one pass of the loop.
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return nullptr;
  return std::unique_ptr<KeyGrabber>(new KeyGrabber(std::move(connection), mode, std::move(handler), wake));
}

KeyGrabber::KeyGrabber(std::unique_ptr<XConnection> connection, Mode mode, Handler handler, int wakeDescriptor)
    : _connection(std::move(connection)), _mode(mode), _handler(std::move(handler)), _wakeDescriptor(wakeDescriptor) {}

KeyGrabber::~KeyGrabber() {
  stop();
  {
    std::unique_lock guard(_lock);
    // run() uses the connection and the descriptor until it clears _serving, so both must outlive
    // it. Destroying the grabber from its own handler would wait here for itself.
    _applied.wait(guard, [this] { return !_serving; });
  }
  ::close(_wakeDescriptor);
}

void KeyGrabber::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(_wakeDescriptor, &one, sizeof one);
}

std::uint64_t KeyGrabber::requestKeys(std::vector<GrabbedKey> keys) {
  std::lock_guard guard(_lock);
  // The new list replaces the old one whole; nothing is merged.
  _wantedKeys = std::move(keys);
  wake();
  return ++_wantedGeneration;
}

// Returning does not prove that every key is held: the wait gives up after kApplyWait, ends when
// the grabber finishes, and a key may have been refused. heldKeys() tells which ones are in place.
void KeyGrabber::waitForKeys(std::uint64_t request) {
  std::unique_lock guard(_lock);
  // A handler may change the keys. Waiting here would block the loop that has to apply them; it
  // does so once the current event is handled.
  if (_serving && _servingThread == std::this_thread::get_id()) return;
  // Also before run() has started: the thread that will serve may be on its way.
  _applied.wait_for(guard, kApplyWait, [&] { return _finished || _appliedGeneration >= request; });
}

std::vector<GrabbedKey> KeyGrabber::heldKeys() const {
  std::lock_guard guard(_lock);
  return _heldKeys;
}

void KeyGrabber::stop() {
  std::lock_guard guard(_lock);
  _stopRequested = true;
  wake();
  // With no loop running nobody else would release the waiters. _stopRequested stays set, so a
  // later run() returns at once.
  if (!_serving) {
    _finished = true;
    _applied.notify_all();
  }
}

void KeyGrabber::run() {
  Display* display = _connection->display();
  {
    std::lock_guard guard(_lock);
    if (_serving || _stopRequested) return;
    _serving = true;
    _servingThread = std::this_thread::get_id();
  }
  Bool detectable = False;
  // Otherwise a held key would send a release before each repeat, which would clear it from
  // _keysDown and make every repeat look like a new press.
  XkbSetDetectableAutoRepeat(display, True, &detectable);

  for (;;) {
    applyKeys();
    // Events may already sit in Xlib's queue, read along with a reply, where poll() cannot see
    // them, so the queue is emptied before sleeping. On an empty queue XPending() also sends
    // buffered requests, among them the XAllowEvents() of the last key.
    while (!_connection->isLost() && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == KeyPress || event.type == KeyRelease) {
        handleKey(event.type == KeyPress, event.xkey.keycode, event.xkey.state, event.xkey.time);
      } else if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        // Symbols may have moved to other key codes, so the grabs are redone although the wanted
        // list is the same. Pointer button mappings do not matter here.
        if (event.xmapping.request != MappingPointer) _mappingChanged = true;
      }
      applyKeys();
    }
    {
      std::lock_guard guard(_lock);
      if (_stopRequested) break;
    }
    if (_connection->isLost()) break;
    pollfd descriptors[2] = {{_connection->descriptor(), POLLIN, 0}, {_wakeDescriptor, POLLIN, 0}};
    ::poll(descriptors, 2, -1);
    // Reading sets the counter back to zero; left alone it would make every later poll() return at
    // once.
    if (descriptors[1].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] const auto read = ::read(_wakeDescriptor, &count, sizeof count);
    }
  }

  if (!_connection->isLost()) {
    ungrabAll();
    _connection->syncAndTakeError();
  }
  std::lock_guard guard(_lock);
  _heldKeys.clear();
  // The destructor may go on as soon as the lock is released, so this block has to stay the last
  // thing run() does.
  _serving = false;
  _finished = true;
  _applied.notify_all();
}

void KeyGrabber::ungrabAll() {
  Display* display = _connection->display();
  const Window root = DefaultRootWindow(display);
  for (const auto& [grab, key] : _grabs) XUngrabKey(display, static_cast<int>(grab.first), grab.second, root);
  _grabs.clear();
  // A key that is still down is forgotten too, so its next press event is reported as not
  // repeated.
  _keysDown.clear();
}

void KeyGrabber::applyKeys() {
  std::vector<GrabbedKey> wanted;
  std::uint64_t generation = 0;
  {
    std::lock_guard guard(_lock);
    if (_appliedGeneration == _wantedGeneration && !_mappingChanged) return;
    wanted = _wantedKeys;
    generation = _wantedGeneration;
  }
  _mappingChanged = false;
  Display* display = _connection->display();
  const Window root = DefaultRootWindow(display);
  ungrabAll();
  _connection->syncAndTakeError();

  const unsigned numLock = XkbKeysymToModifiers(display, XK_Num_Lock);
  const unsigned scrollLock = XkbKeysymToModifiers(display, XK_Scroll_Lock);
  _lockModifiers = LockMask | numLock | scrollLock;
  const std::vector<unsigned> variants = lockVariants(_lockModifiers);
  const int keyboardMode = _mode == Mode::Synchronous ? GrabModeSync : GrabModeAsync;

  std::vector<GrabbedKey> held;
  for (const GrabbedKey& key : wanted) {
    const unsigned modifiers = key.modifiers & kAllModifiers & ~_lockModifiers;
    const std::vector<unsigned> codes = keycodesFor(display, key.keysym);
    if (codes.empty()) continue;  // this keyboard has no such key
    for (unsigned code : codes) {
      for (unsigned variant : variants) {
        XGrabKey(display, static_cast<int>(code), modifiers | variant, root, False, GrabModeAsync, keyboardMode);
      }
    }
    if (_connection->syncAndTakeError() != 0) {
      foundation::noticeLogText("Keyboard: " + keyName(key.keysym) +
                                " is held by another program; it is not registered here");
      for (unsigned code : codes) {
        for (unsigned variant : variants) XUngrabKey(display, static_cast<int>(code), modifiers | variant, root);
      }
      _connection->syncAndTakeError();
      continue;
    }
    for (unsigned code : codes) _grabs[{code, modifiers}] = GrabbedKey{key.keysym, modifiers};
    held.push_back(GrabbedKey{key.keysym, modifiers});
  }
  XFlush(display);

  std::lock_guard guard(_lock);
  _heldKeys = std::move(held);
  _appliedGeneration = generation;
  _applied.notify_all();
}

void KeyGrabber::handleKey(bool pressed, unsigned keycode, unsigned state, unsigned long time) {
  Display* display = _connection->display();
  // Lock bits are removed here as they were in applyKeys(): with Caps Lock 2 and Num Lock 16,
  // Control (4) pressed under Num Lock arrives as 20 and is looked up as 4.
  const auto found = _grabs.find({keycode, state & kAllModifiers & ~_lockModifiers});
  if (found == _grabs.end()) {
    // Another key typed while one of ours is held down comes here too; it is not ours to keep.
    if (pressed && _mode == Mode::Synchronous) XAllowEvents(display, AsyncKeyboard, time);
    return;
  }
  GrabbedKeyEvent event{found->second, pressed, pressed && _keysDown.count(keycode) != 0};
  // Called without _lock, so the handler may ask for other keys or stop the grabber. In the
  // synchronous mode the keyboard stays frozen until XAllowEvents() below, so a slow handler holds
  // up typing.
  const Decision decision = _handler(event);
  if (!pressed) {
    _keysDown.erase(keycode);
    return;
  }
  if (_mode == Mode::Synchronous) {
    // A replayed press reaches the focused window and with it its release, which is then not seen
    // here; a taken one keeps the key (and its release) here.
    const bool pass = decision == Decision::Pass && !event.repeated;
    // A repeat is kept even if the handler passes it, since the focused window has not seen the
    // press it belongs to.
    XAllowEvents(display, pass ? ReplayKeyboard : AsyncKeyboard, time);
    if (pass) return;
  }
  // Only presses kept here are recorded. A passed one would stay in the set for want of a release,
  // and the next press would count as a repeat.
  _keysDown.insert(keycode);
}

}  // namespace hotkeys
