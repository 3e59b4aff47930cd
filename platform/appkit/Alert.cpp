/*
 * Numbers an alert's buttons in the order they are added and leaves the choice of answer to the
 * shared Application.
 */
#include "Alert.h"

#include "Application.h"

namespace appkit {

std::shared_ptr<Button> Alert::addButtonWithTitle(const std::string& title) {
  auto button = std::make_shared<Button>(Rect(0, 0, 82, 32));
  button->setTitle(title);
  // Taken before the button is stored, so the size is its index: the third button gets
  // kAlertFirstButtonReturn + 2.
  button->setTag(kAlertFirstButtonReturn + static_cast<long>(_buttons.size()));
  if (_buttons.empty()) button->setKeyEquivalent("\r");
  // Replaces Return when the first button is "Cancel".
  if (title == "Cancel") button->setKeyEquivalent("\x1b");
  button->setKeyEquivalentModifierMask(0);
  _buttons.push_back(button);
  return button;
}

std::vector<std::shared_ptr<Button>> Alert::buttons() const {
  if (!_buttons.empty()) return _buttons;
  // Not stored, so a button added later still counts as the first.
  auto ok = std::make_shared<Button>(Rect(0, 0, 82, 32));
  ok->setTitle("OK");
  ok->setTag(kAlertFirstButtonReturn);
  ok->setKeyEquivalent("\r");
  return {ok};
}

long Alert::runModal() { return Application::sharedApplication()->runModalAlert(*this); }

}  // namespace appkit
