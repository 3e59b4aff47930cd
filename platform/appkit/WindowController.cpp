/*
 * Loads a controller's window from its interface file at the first request and links the two both
 * ways. While the file is instantiated, its "window" outlet arrives through setOutlet and
 * setWindow, so window() finds _window filled in afterwards. The controller must be held by a
 * shared_ptr, since loading and linking call shared_from_this().
 */
#include "WindowController.h"

#include "InterfaceFile.h"
#include "Window.h"
#include "foundation/SystemLog.h"

namespace appkit {

const foundation::ActionTable& WindowController::actionTable() const {
  static const foundation::ActionTable table(Responder::actionTable(), {
      {"showWindow:", &WindowController::showWindow},
  });
  return table;
}

std::shared_ptr<Window> WindowController::window() {
  // During a load this returns null rather than starting a second one. After a failed load _window
  // is still null, so the next request tries again.
  if (_window || _windowNibName.empty() || _loading) return _window;
  _loading = true;
  windowWillLoad();
  std::string error;
  auto file = InterfaceFile::named(_windowNibName, &error);
  if (!file || !file->instantiateWithOwner(shared_from_this(), &error)) {
    _loadError = error;
    foundation::NoticeLog("Could not load the window of %@: %@", _windowNibName, error);
  } else if (!_window) {
    _loadError = "the interface file \"" + _windowNibName + "\" connects no window outlet";
    foundation::NoticeLog("%@", _loadError);
  }
  _loading = false;
  if (_window) windowDidLoad();
  return _window;
}

void WindowController::setWindow(const std::shared_ptr<Window>& window) {
  if (_window == window) return;
  // A window already handed to another controller keeps that newer link.
  if (_window && _window->windowController().get() == this) _window->setWindowController(nullptr);
  _window = window;
  if (_window) _window->setWindowController(std::static_pointer_cast<WindowController>(shared_from_this()));
}

void WindowController::showWindow(foundation::Object* sender) {
  if (auto shown = window()) shown->makeKeyAndOrderFront(sender);
}

void WindowController::close() {
  // Reads the field, not window(), so closing does not load anything.
  if (_window) _window->close();
}

bool WindowController::setOutlet(std::string_view name, const std::shared_ptr<foundation::Object>& value) {
  if (name == "window") {
    auto window = std::dynamic_pointer_cast<Window>(value);
    // Null passes and clears the window; an object of another type is refused.
    if (value && !window) return false;
    setWindow(window);
    return true;
  }
  return false;
}

}  // namespace appkit
