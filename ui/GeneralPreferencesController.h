#pragma once
// The General pane: the settings its interface file binds, and a note that one of them takes
// effect at the next launch, drawn dimmed while that setting is off.

#include <memory>
#include <string>

#include "appkit/Button.h"
#include "appkit/TextField.h"
#include "appkit/ViewController.h"
#include "ui/ZVPreferencePane.h"

namespace quellora {

class GeneralPreferencesController : public appkit::ViewController, public ZVPreferencePane {
 public:
  static constexpr const char* kIdentifier = "General";

  static std::shared_ptr<GeneralPreferencesController> create();

  std::string identifier() const override { return kIdentifier; }
  std::string title() const override { return "General"; }
  std::shared_ptr<appkit::Image> image() const override;
  std::shared_ptr<appkit::View> view() override { return appkit::ViewController::view(); }

  void awakeFromNib() override;
  // The check box's action.
  void showInMenuBar(foundation::Object* sender);

  std::shared_ptr<appkit::Button> showInMenuBarButton() const { return _showInMenuBarButton.lock(); }
  std::shared_ptr<appkit::TextField> requiresRestartLabel() const { return _requiresRestartLabel.lock(); }

  const foundation::ActionTable& actionTable() const override;
  bool setOutlet(std::string_view name, const std::shared_ptr<foundation::Object>& value) override;

 private:
  GeneralPreferencesController() : appkit::ViewController("GeneralPreferences") {}

  std::weak_ptr<appkit::Button> _showInMenuBarButton;
  std::weak_ptr<appkit::TextField> _requiresRestartLabel;
};

}  // namespace quellora
