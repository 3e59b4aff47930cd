/*
 * Keeps the shared window controller in one static pointer, which sharedController() fills and
 * windowWillClose() empties. Creation takes two steps, construction and then init(), which adds
 * the panes.
 */
#include "ui/PreferencesWindowController.h"

#include "ui/GeneralPreferencesController.h"
#include "ui/KeyboardPreferencesViewController.h"
#include "ui/UpdatePreferencesViewController.h"

namespace quellora {

namespace {

// Returned by reference so that callers can fill and clear the pointer itself.
std::shared_ptr<PreferencesWindowController>& sharedInstance() {
  static std::shared_ptr<PreferencesWindowController> instance;
  return instance;
}

}  // namespace

std::shared_ptr<PreferencesWindowController> PreferencesWindowController::sharedController() {
  auto& instance = sharedInstance();
  if (!instance) {
    // make_shared cannot reach the protected constructor. The pointer is stored before init()
    // runs, so shared_from_this() already works there.
    instance.reset(new PreferencesWindowController);
    instance->init();
  }
  return instance;
}

void PreferencesWindowController::init() {
  ZVPreferencesWindowController::init();
  addPane(GeneralPreferencesController::create());
  addPane(KeyboardPreferencesViewController::create());
  addPane(UpdatePreferencesViewController::create());
}

void PreferencesWindowController::windowWillClose(appkit::Window& window) {
  // This controller lives until this method returns, though the class lets it go.
  auto keepAlive = shared_from_this();
  ZVPreferencesWindowController::windowWillClose(window);
  // Only the shared instance clears the pointer; another instance closing leaves it alone.
  if (sharedInstance().get() == this) sharedInstance().reset();
}

}  // namespace quellora
