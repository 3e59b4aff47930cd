#pragma once
// Owns a window: made in code, or loaded from an interface file on the first `window` request
// (the file connects the owner's "window" outlet); then windowDidLoad runs.

#include <memory>
#include <string>

#include "NibConnectable.h"
#include "Responder.h"

namespace appkit {

class Window;

class WindowController : public Responder, public NibConnectable {
 public:
  WindowController() = default;
  explicit WindowController(std::string windowNibName) : _windowNibName(std::move(windowNibName)) {}

  const std::string& windowNibName() const { return _windowNibName; }
  // Loads the interface file when needed; null when it cannot be loaded (the reason is logged
  // and kept in loadError()).
  std::shared_ptr<Window> window();
  bool isWindowLoaded() const { return _window != nullptr; }
  // Takes the window (null: lets the current one go).
  void setWindow(const std::shared_ptr<Window>& window);
  const std::string& loadError() const { return _loadError; }

  virtual void windowWillLoad() {}
  virtual void windowDidLoad() {}

  void showWindow(foundation::Object* sender);
  void close();

  bool setOutlet(std::string_view name, const std::shared_ptr<foundation::Object>& value) override;
  const foundation::ActionTable& actionTable() const override;

 private:
  std::string _windowNibName;
  std::shared_ptr<Window> _window;
  bool _loading = false;
  std::string _loadError;
};

}  // namespace appkit
