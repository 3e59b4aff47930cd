#pragma once
// The application's preferences window: the General, Shortcuts and Update panes, held by one
// shared instance from its first use until its window closes.

#include <memory>

#include "ui/ZVPreferencesWindowController.h"

namespace quellora {

class PreferencesWindowController : public ZVPreferencesWindowController {
 public:
  // Made on first use, with new panes.
  static std::shared_ptr<PreferencesWindowController> sharedController();

  // Also drops the shared instance, so the next opening builds everything again.
  void windowWillClose(appkit::Window& window) override;

 protected:
  PreferencesWindowController() = default;
  void init() override;
};

}  // namespace quellora
