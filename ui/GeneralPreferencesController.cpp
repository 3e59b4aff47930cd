/*
 * Runs the general preferences pane, whose own logic is to show the restart notice in normal or
 * greyed text according to the menu bar checkbox. Loading the pane and clicking the checkbox go
 * through the same action, so both give the same colour.
 */
#include "ui/GeneralPreferencesController.h"

#include "appkit/Color.h"

namespace quellora {

std::shared_ptr<GeneralPreferencesController> GeneralPreferencesController::create() {
  return std::shared_ptr<GeneralPreferencesController>(new GeneralPreferencesController);
}

std::shared_ptr<appkit::Image> GeneralPreferencesController::image() const {
  return appkit::Image::imageNamed(appkit::kImageNamePreferencesGeneral);
}

const foundation::ActionTable& GeneralPreferencesController::actionTable() const {
  static const foundation::ActionTable table(appkit::ViewController::actionTable(), {
      {"showInMenuBar:", &GeneralPreferencesController::showInMenuBar},
  });
  return table;
}

bool GeneralPreferencesController::setOutlet(std::string_view name, const std::shared_ptr<foundation::Object>& value) {
  // The names must match the outlets in the interface file; others are left to the base class.
  if (name == "showInMenuBarButton") return assignOutlet<appkit::Button>(_showInMenuBarButton, value);
  if (name == "requiresRestartLabel") return assignOutlet<appkit::TextField>(_requiresRestartLabel, value);
  return appkit::ViewController::setOutlet(name, value);
}

// Called once by hand to give the label its starting colour; the null sender is harmless because
// the action ignores it.
void GeneralPreferencesController::awakeFromNib() { showInMenuBar(nullptr); }

void GeneralPreferencesController::showInMenuBar(foundation::Object*) {
  auto button = showInMenuBarButton();
  auto label = requiresRestartLabel();
  // Without both outlets there is nothing to colour.
  if (!button || !label) return;
  // A mixed state is nonzero as well and counts as on.
  label->setTextColor(button->state() != 0 ? appkit::Color::controlTextColor()
                                           : appkit::Color::disabledControlTextColor());
}

}  // namespace quellora
