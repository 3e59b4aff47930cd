#pragma once
// Keeps what is shown in step with the model without polling: after outside work (a main-queue
// task, a timer, the browser's pipe, a remote command) or input handled here, a pass runs soon,
// at most once per kMinimumSpacing, and the pass redraws only windows whose views show
// something new.

#include <chrono>
#include <cstddef>
#include <functional>

namespace appkit {
class Window;
}

namespace appkit::gtk {

class ModelWatch {
 public:
  static constexpr std::chrono::milliseconds kMinimumSpacing{30};

  // Runs `pass` after outside work from now on. Main thread, with GLib served by the run loop.
  static void start(std::function<void()> pass);
  // Asks for a pass soon (input handled here, a window shown).
  static void schedule();

  // A digest of what the views of `window` show: frames, visibility, titles, values, states,
  // texts being edited, images. `needsDisplay` is set when a view asked to be drawn again.
  static std::size_t appearanceDigest(const Window& window, bool* needsDisplay);
};

}  // namespace appkit::gtk
