/*
 * Draws buttons through their cell and turns clicks and key equivalents into state changes and
 * actions. A key equivalent ends in performClick, so both routes share the same state rules. The
 * cell reads the type and state back from the button while drawing, and a switch takes a separate
 * checkbox path.
 */
#include "Button.h"

#include <algorithm>

#include "GraphicsContext.h"
#include "KeyEquivalent.h"

namespace appkit {

Rect ButtonCell::titleRectForBounds(Rect bounds) const { return bounds.insetBy(6, 0); }

void ButtonCell::drawBezelWithFrame(Rect frame, View&) {
  auto* context = GraphicsContext::current();
  if (!context) return;
  if (_backgroundColor.alpha > 0) {
    context->setColor(_backgroundColor);
    context->fillRoundedRect(frame, 4, 4);
  }
  if (_bordered) {
    context->setColor(Color{0, 0, 0, 0.25});
    context->strokeRect(frame);
  }
}

void ButtonCell::drawWithFrame(Rect frame, View& controlView) {
  // The cell may be drawn in a view that is no Button; it then takes the bezel path.
  auto* button = dynamic_cast<Button*>(&controlView);
  if (button && button->buttonType() == ButtonType::Switch) {
    drawCheckboxWithFrame(frame, button->state() == kControlStateValueOn);
    return;
  }
  drawBezelWithFrame(frame, controlView);
  drawInteriorWithFrame(frame, controlView);
}

void ButtonCell::drawCheckboxWithFrame(Rect frame, bool checked) {
  constexpr double kBox = 14;
  auto* context = GraphicsContext::current();
  if (!context) return;
  const Rect box(frame.minX() + 1, frame.midY() - kBox / 2, kBox, kBox);
  context->setColor(checked ? Color::selectedMenuItemColor() : Color::controlColor());
  context->fillRoundedRect(box, 3, 3);
  context->setColor(Color{0, 0, 0, checked ? 0.1 : 0.35});
  context->strokeRect(box);
  if (checked) {
    // The check mark: two strokes made of small squares along the lines.
    context->setColor(Color::white());
    const auto stroke = [&](Point from, Point to) {
      // Nine 2-point squares per stroke; the longer stroke is about 9 points, so they lie some 1.1
      // apart and overlap into a line.
      for (int step = 0; step <= 8; ++step) {
        const double t = step / 8.0;
        context->fillRect(Rect(from.x + (to.x - from.x) * t - 1, from.y + (to.y - from.y) * t - 1, 2, 2));
      }
    };
    stroke({box.minX() + 3.5, box.midY()}, {box.minX() + 6, box.minY() + 3.5});
    stroke({box.minX() + 6, box.minY() + 3.5}, {box.maxX() - 3, box.maxY() - 3});
  }
  // The label sits beside its box whatever the button's alignment: only as wide as its text.
  const double room = std::max(0.0, frame.maxX() - box.maxX() - 5);
  const double width = std::min(room, font()->widthOfString(title()));
  drawTitle(title(), Rect(box.maxX() + 5, frame.minY(), width, frame.height()),
            isEnabled() ? Color::controlTextColor() : Color::disabledControlTextColor());
}

Button::Button(Rect frame) : Control(frame, std::make_shared<ButtonCell>()) { setAlignment(TextAlignment::Center); }

bool Button::isBordered() const {
  // Null when the control's cell is no ButtonCell: such a button reports no border, and
  // setBordered does nothing.
  auto cell = buttonCell();
  return cell && cell->isBordered();
}

void Button::setBordered(bool bordered) {
  if (auto cell = buttonCell()) cell->setBordered(bordered);
}

void Button::performClick(foundation::Object*) {
  if (!canBeWorked()) return;
  switch (_buttonType) {
    case ButtonType::PushOnPushOff:
    case ButtonType::Toggle:
    case ButtonType::Switch:
    case ButtonType::OnOff:
      // Anything but on becomes on, so a mixed state turns on at the first click. The state
      // changes before the action is sent, so the receiver reads the new value.
      _state = _state == kControlStateValueOn ? kControlStateValueOff : kControlStateValueOn;
      break;
    case ButtonType::Radio:
      _state = kControlStateValueOn;
      break;
    default:
      sendAction(action(), target());
      return;
  }
  userDidChangeValue();
  sendAction(action(), target());
}

bool Button::performKeyEquivalent(const Event& event) {
  // Checked before matching, so a button that cannot be worked leaves the key unclaimed.
  if (_keyEquivalent.empty() || !canBeWorked()) return false;
  if (!keyEquivalentMatches(event, _keyEquivalent, _keyEquivalentModifierMask)) return false;
  performClick(this);
  return true;
}

Size Button::intrinsicContentSize() const {
  const double textWidth = font()->widthOfString(title());
  if (_buttonType == ButtonType::Switch || _buttonType == ButtonType::Radio) {
    // The label starts 20 points in (1 + 14 + 5), which leaves 2 spare.
    return Size{textWidth + 22, 18};
  }
  double width = textWidth + 28;
  double height = controlSize() == ControlSize::Regular ? 21 : 18;
  if (auto picture = image()) {
    // Image and title widths are not added up: text 50 wide with a 40 by 30 image gives 78 by 34.
    width = std::max(width, picture->size().width + 8);
    height = std::max(height, picture->size().height + 4);
  }
  return Size{width, height};
}

}  // namespace appkit
