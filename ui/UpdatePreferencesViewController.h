/*
 * Joins a view controller and a preference pane in one object, so that the preferences window can
 * take its identifier, title, image and view from the same place.
 */
#pragma once
// The Update pane: the updater's settings, which its interface file binds, and a check now.

#include <memory>
#include <string>

#include "appkit/ViewController.h"
#include "ui/ZVPreferencePane.h"

namespace quellora {

class UpdatePreferencesViewController : public appkit::ViewController, public ZVPreferencePane {
 public:
  static constexpr const char* kIdentifier = "Update";

  static std::shared_ptr<UpdatePreferencesViewController> create();

  std::string identifier() const override { return kIdentifier; }
  std::string title() const override { return "Update"; }
  std::shared_ptr<appkit::Image> image() const override { return appkit::Image::imageNamed("Update"); }
  // The qualified call reaches the view controller's own view; an unqualified one would call this
  // override again without end.
  std::shared_ptr<appkit::View> view() override { return appkit::ViewController::view(); }

  void checkForUpdates(foundation::Object* sender);

  const foundation::ActionTable& actionTable() const override;

 private:
  // Private, so instances come from create() and are held by a shared_ptr from the start.
  UpdatePreferencesViewController() : appkit::ViewController("UpdatePreferences") {}
};

}  // namespace quellora
