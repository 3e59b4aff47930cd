#pragma once
// GLib's default main context driven from the main run loop: the run loop waits on GLib's
// descriptors and its next timeout, then GLib checks and dispatches its ready sources. Nested run
// loops (modal sessions) keep GLib served, since every wake re-arms before it dispatches.

#include <functional>
#include <memory>

namespace appkit::gtk {

class GlibLoop {
 public:
  // Starts serving GLib's default context on the main run loop; idempotent. Main thread only.
  static void start();
  static bool isStarted();
  // Called after each of the run loop's handlers that was not GLib's own dispatch (a main-queue
  // task, a timer, a descriptor of the program's): work that may have changed the model.
  static void setOutsideWorkObserver(std::function<void()> observer);

 private:
  struct State;
  static State& state();
};

}  // namespace appkit::gtk
