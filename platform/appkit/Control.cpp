/*
 * Turns clicks into actions and keeps the control's value as text in its cell. A mouse press runs
 * performClick, which tests whether the control can be worked and then passes the action and
 * target to the shared application. Drawing is left to the cell.
 */
#include "Control.h"

#include <cstdlib>

#include "Application.h"
#include "DefaultsBinding.h"
#include "foundation/Format.h"

namespace appkit {

Control::Control(Rect frame) : Control(frame, std::make_shared<Cell>()) {}

Control::Control(Rect frame, std::shared_ptr<Cell> cell) : View(frame), _cell(std::move(cell)) {}

bool Control::sendAction(const std::string& action, const std::shared_ptr<foundation::Object>& target) {
  if (action.empty()) return false;
  return Application::sharedApplication()->sendAction(action, target, this);
}

// Reads a leading number: "12 px" gives 12, and text that does not start with a number gives 0.
double Control::doubleValue() const { return std::strtod(_cell->title().c_str(), nullptr); }

// %g keeps six significant digits, so 1234567 is stored as "1.23457e+06" and reads back as
// 1234570.
void Control::setDoubleValue(double value) { _cell->setTitle(foundation::format("%g", value)); }

void Control::setCell(const std::shared_ptr<Cell>& cell) {
  if (!cell) return;
  cell->setTitle(_cell->title());
  cell->setFont(_cell->font());
  cell->setAlignment(_cell->alignment());
  cell->setEnabled(_cell->isEnabled());
  // An image or description the new cell already has wins over the old one.
  if (!cell->image()) cell->setImage(_cell->image());
  if (cell->accessibilityDescription().empty()) cell->setAccessibilityDescription(_cell->accessibilityDescription());
  _cell = cell;
}

void Control::userDidChangeValue() {
  for (const auto& binding : _bindings) binding->controlValueDidChange();
}

void Control::performClick(foundation::Object*) {
  if (!canBeWorked()) return;
  sendAction(_action, target());
}

void Control::mouseDown(const Event&) { performClick(this); }

void Control::drawRect(Rect) { _cell->drawWithFrame(bounds(), *this); }

}  // namespace appkit
