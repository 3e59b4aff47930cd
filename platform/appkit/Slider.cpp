/*
 * Converts between a value and a position on a track inset at both ends. A click turns position
 * into value and drawing turns value into position, both with the same inset, so the knob lands
 * where the user clicked. Changes to the value or its limits go through setDoubleValue, which
 * applies the range.
 */
#include "Slider.h"

#include <algorithm>

#include "GraphicsContext.h"
#include "foundation/Format.h"

namespace appkit {

namespace {
constexpr double kKnobInset = 6;
}

Slider::Slider(Rect frame) : Control(frame) {}

void Slider::setMinValue(double value) {
  _minValue = value;
  // Pulls the current value into the new range: with 0.2 stored, a minimum of 0.5 makes it 0.5.
  setDoubleValue(_value);
}

void Slider::setMaxValue(double value) {
  _maxValue = value;
  setDoubleValue(_value);
}

void Slider::setDoubleValue(double value) {
  // std::clamp requires ordered limits, so a reversed range, as can occur between setting the
  // minimum and the maximum, gives the minimum.
  _value = _maxValue >= _minValue ? std::clamp(value, _minValue, _maxValue) : _minValue;
}

std::string Slider::stringValue() const { return foundation::format("%g", _value); }

void Slider::mouseDown(const Event& event) {
  if (!canBeWorked()) return;
  const Point local = convertPointFromView(event.locationInWindow(), nullptr);
  // The floor of 1 prevents division by zero in a slider no wider than its insets.
  const double track = std::max(1.0, bounds().width() - 2 * kKnobInset);
  // With a width of 112 the track is 100, so a click at x 31 gives 0.25; on a range of 0 to 8 that
  // is the value 2.
  const double fraction = std::clamp((local.x - kKnobInset) / track, 0.0, 1.0);
  setDoubleValue(_minValue + fraction * (_maxValue - _minValue));
  userDidChangeValue();
  // The value is stored before this call, so a receiver that reads the slider sees the new one.
  sendAction(action(), target());
}

void Slider::performClick(foundation::Object*) {
  if (canBeWorked()) sendAction(action(), target());
}

Size Slider::intrinsicContentSize() const {
  return Size{kViewNoIntrinsicMetric, controlSize() == ControlSize::Regular ? 21.0 : 15.0};
}

void Slider::drawRect(Rect) {
  auto* context = GraphicsContext::current();
  if (!context) return;
  const Rect area = bounds();
  const double track = std::max(0.0, area.width() - 2 * kKnobInset);
  context->setColor(Color{0, 0, 0, 0.2});
  context->fillRoundedRect(Rect(kKnobInset, area.midY() - 1.5, track, 3), 1.5, 1.5);
  // An empty or reversed range puts the knob at the left end instead of dividing by zero or a
  // negative span.
  const double fraction = _maxValue > _minValue ? (_value - _minValue) / (_maxValue - _minValue) : 0;
  context->setColor(Color::selectedMenuItemColor());
  context->fillRoundedRect(Rect(kKnobInset, area.midY() - 1.5, track * fraction, 3), 1.5, 1.5);
  context->setColor(Color::white());
  // The knob is 10 wide and centred on the value, so at the minimum it spans x 1 to 11.
  context->fillRoundedRect(Rect(kKnobInset + track * fraction - 5, area.midY() - 5, 10, 10), 5, 5);
  context->setColor(Color{0, 0, 0, 0.3});
  context->strokeRect(Rect(kKnobInset + track * fraction - 5, area.midY() - 5, 10, 10), 0.5);
}

}  // namespace appkit
