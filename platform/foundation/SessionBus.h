#pragma once
// Where the desktop session's message bus (D-Bus) is, for the stand-ins that talk to desktop
// services over it. Read when asked, so a test's private bus takes effect at once.

#include <string>

namespace foundation {

class SessionBus {
 public:
  // DBUS_SESSION_BUS_ADDRESS when set, else the standard socket "$XDG_RUNTIME_DIR/bus" when it
  // exists; empty when there is neither (no bus is ever launched on demand).
  static std::string address();
};

}  // namespace foundation
