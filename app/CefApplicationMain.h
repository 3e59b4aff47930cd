#pragma once
// The application's life around the browser: patch the application class, start the browser,
// load the main interface file, run the browser's message loop, and on its end post
// will-terminate and shut the browser down. Quitting goes through the replacement `terminate:`,
// which only raises the terminate flag and asks every browser view to close.

#include <string>
#include <vector>

namespace appkit {
class ApplicationClass;
}

namespace quellora {

// Returns 0 once the message loop has ended and the browser has been shut down.
int CefApplicationMain(int argc, char** argv, const std::vector<std::string>& extraSwitches);

// True once `terminate:` has been sent to the application; never cleared.
bool IsApplicationTerminating();

// Adds `isHandlingSendEvent` and `setHandlingSendEvent:`, wraps `sendEvent:` in the flag, and
// replaces `terminate:` with the quit road's first step.
void PatchApplicationClass(appkit::ApplicationClass& applicationClass);

// The browser's argument vector: the program's arguments, then the extra switches, then a null
// entry. The first call builds it; it lives until the process ends, and later calls return it
// unchanged.
char** CefArgumentVector(int argc, char** argv, const std::vector<std::string>& extraSwitches);

}  // namespace quellora
