#pragma once
// GLib's default main context driven from the main run loop: the run loop waits on GLib's
// descriptors and its next timeout, then GLib checks and dispatches its ready sources. Nested run
// loops (modal sessions) keep GLib served, since every wake re-arms before it dispatches.

#include <memory>

namespace appkit::gtk {

class GlibLoop {
 public:
  // Starts serving GLib's default context on the main run loop; idempotent. Main thread only.
  static void start();
  static bool isStarted();

 private:
  struct State;
  static State& state();
};

}  // namespace appkit::gtk
