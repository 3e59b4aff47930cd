#pragma once
// Keys held for this program with passive grabs on the root window, whichever window has the
// focus. Each key is grabbed on every key code that carries its symbol and with every combination
// of the lock modifiers (Caps, Num and Scroll Lock), since a grab matches its modifiers exactly.
// Auto-repeat is detectable: a held key gives repeated presses and one release.
//
// One thread serves the grabber (the one in run()); every Xlib call is made there. In the
// synchronous mode the keyboard waits while the handler decides: passing replays the press to
// the focused window as if nothing had held it, taking keeps it (and its release) here.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace hotkeys {

class XConnection;

struct GrabbedKey {
  unsigned long keysym = 0;
  unsigned modifiers = 0;  // X modifier mask, without the lock modifiers
  bool operator==(const GrabbedKey& other) const { return keysym == other.keysym && modifiers == other.modifiers; }
  bool operator<(const GrabbedKey& other) const {
    return keysym != other.keysym ? keysym < other.keysym : modifiers < other.modifiers;
  }
};

struct GrabbedKeyEvent {
  GrabbedKey key;
  bool pressed = true;
  bool repeated = false;  // a press while the key is already down (auto-repeat)
};

class KeyGrabber {
 public:
  enum class Mode { Synchronous, Asynchronous };
  enum class Decision { Pass, Take };
  // Runs on the serving thread, for presses and releases of held keys. Only a press can be
  // passed on; in the asynchronous mode every key is taken.
  using Handler = std::function<Decision(const GrabbedKeyEvent&)>;

  // Null without a reachable X display.
  static std::unique_ptr<KeyGrabber> open(Mode mode, Handler handler);
  // Stops serving and waits for the serving thread to leave run().
  ~KeyGrabber();
  KeyGrabber(const KeyGrabber&) = delete;
  KeyGrabber& operator=(const KeyGrabber&) = delete;

  // The keys to hold from now on. A key another client holds is logged and left out. Any thread;
  // from another thread than the serving one it returns once the grabs are in place (or the
  // grabber has stopped), also when called before serving has begun.
  void setKeys(std::vector<GrabbedKey> keys) { waitForKeys(requestKeys(std::move(keys))); }
  // setKeys in two steps: the request (which never waits) gives a number to wait for.
  std::uint64_t requestKeys(std::vector<GrabbedKey> keys);
  void waitForKeys(std::uint64_t request);
  // The keys held now (those of the last setKeys that could be grabbed).
  std::vector<GrabbedKey> heldKeys() const;

  // Serves the grabber on the calling thread until stop() or until the server goes away.
  void run();
  // Any thread; run() returns soon after.
  void stop();

 private:
  KeyGrabber(std::unique_ptr<XConnection> connection, Mode mode, Handler handler, int wakeDescriptor);
  void wake();
  // On the serving thread.
  void applyKeys();
  void ungrabAll();
  void handleKey(bool pressed, unsigned keycode, unsigned state, unsigned long time);

  std::unique_ptr<XConnection> _connection;
  const Mode _mode;
  const Handler _handler;
  const int _wakeDescriptor;

  mutable std::mutex _lock;
  std::condition_variable _applied;
  std::vector<GrabbedKey> _wantedKeys;
  std::uint64_t _wantedGeneration = 0;
  std::uint64_t _appliedGeneration = 0;
  std::vector<GrabbedKey> _heldKeys;
  bool _serving = false;
  bool _stopRequested = false;
  bool _finished = false;  // stopped, or run() has returned
  std::thread::id _servingThread;

  // Serving thread only.
  std::map<std::pair<unsigned, unsigned>, GrabbedKey> _grabs;  // (key code, modifiers) -> key
  unsigned _lockModifiers = 0;
  std::set<unsigned> _keysDown;
  bool _mappingChanged = false;
};

}  // namespace hotkeys
