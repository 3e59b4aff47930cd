/*
 * Loads a controller's view lazily from its interface file, whose "view" outlet calls back into
 * setOutlet and setView during instantiation, and places the controller in the responder chain
 * between its view and that view's superview or window.
 */
#include "ViewController.h"

#include "InterfaceFile.h"
#include "Window.h"
#include "View.h"
#include "foundation/SystemLog.h"

namespace appkit {

std::shared_ptr<View> ViewController::view() {
  // While _loading is set, a request made during instantiation gets the view as it stands instead
  // of starting a second load.
  if (_view || _nibName.empty() || _loading) return _view;
  _loading = true;
  std::string error;
  auto file = InterfaceFile::named(_nibName, &error);
  if (!file || !file->instantiateWithOwner(shared_from_this(), &error)) {
    _loadError = error;
    foundation::NoticeLog("Could not load the view of %@: %@", _nibName, error);
  } else if (!_view) {
    _loadError = "the interface file \"" + _nibName + "\" connects no view outlet";
    foundation::NoticeLog("%@", _loadError);
  }
  _loading = false;
  if (_view) viewDidLoad();
  return _view;
}

void ViewController::setView(const std::shared_ptr<View>& view) {
  // Clear the back link only if it still names this controller; another may have taken the view
  // over.
  if (_view && _view->_viewController.lock().get() == this) _view->_viewController.reset();
  _view = view;
  if (_view) _view->_viewController = std::static_pointer_cast<ViewController>(shared_from_this());
}

std::shared_ptr<Responder> ViewController::nextResponder() const {
  if (_view) {
    if (auto parent = _view->superview()) return parent;
    if (auto window = _view->window()) return window;
  }
  return Responder::nextResponder();
}

bool ViewController::setOutlet(std::string_view name, const std::shared_ptr<foundation::Object>& value) {
  if (name == "view") {
    auto view = std::dynamic_pointer_cast<View>(value);
    if (value && !view) return false;
    setView(view);
    return true;
  }
  return false;
}

}  // namespace appkit
