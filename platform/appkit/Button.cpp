#include "Button.h"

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
  drawBezelWithFrame(frame, controlView);
  drawInteriorWithFrame(frame, controlView);
}

Button::Button(Rect frame) : Control(frame, std::make_shared<ButtonCell>()) { setAlignment(TextAlignment::Center); }

bool Button::isBordered() const {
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
  if (_keyEquivalent.empty() || !canBeWorked()) return false;
  if (!keyEquivalentMatches(event, _keyEquivalent, _keyEquivalentModifierMask)) return false;
  performClick(this);
  return true;
}

Size Button::intrinsicContentSize() const {
  const double textWidth = font()->widthOfString(title());
  if (_buttonType == ButtonType::Switch || _buttonType == ButtonType::Radio) {
    return Size{textWidth + 22, 18};
  }
  double width = textWidth + 28;
  double height = controlSize() == ControlSize::Regular ? 21 : 18;
  if (auto picture = image()) {
    width = std::max(width, picture->size().width + 8);
    height = std::max(height, picture->size().height + 4);
  }
  return Size{width, height};
}

}  // namespace appkit
