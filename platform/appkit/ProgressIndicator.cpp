/*
 * Draws a ring of dots or a partly filled bar, and reports a size to suit. Starting and stopping
 * only flip a flag, which decides whether an indicator hidden when stopped is drawn. No phase is
 * kept, so repeated drawing with the same settings gives the same picture.
 */
#include "ProgressIndicator.h"

#include <cmath>

#include "GraphicsContext.h"

namespace appkit {

void ProgressIndicator::startAnimation(foundation::Object*) { _animating = true; }

void ProgressIndicator::stopAnimation(foundation::Object*) { _animating = false; }

Size ProgressIndicator::intrinsicContentSize() const {
  const double side = _controlSize == ControlSize::Small ? 16 : _controlSize == ControlSize::Mini ? 10 : 32;
  if (_style == ProgressIndicatorStyle::Spinning) return Size{side, side};
  // A bar leaves its width to the layout; small and mini bars share the height of 12.
  return Size{kViewNoIntrinsicMetric, _controlSize == ControlSize::Regular ? 20.0 : 12.0};
}

void ProgressIndicator::drawRect(Rect) {
  auto* context = GraphicsContext::current();
  if (!context || (!_animating && !_displayedWhenStopped)) return;
  const Rect area = bounds();
  if (_style == ProgressIndicatorStyle::Spinning) {
    // Twelve spokes around the centre, darker towards the leading one.
    const double radius = std::min(area.width(), area.height()) / 2;
    for (int spoke = 0; spoke < 12; ++spoke) {
      const double angle = spoke * M_PI / 6;
      // Dot centres lie at 0.7 of the radius. In a 32-point square the radius is 16, so centres
      // are 11.2 from the middle and dots 3.84 wide, which keeps them inside the bounds.
      const Rect dot(area.midX() + std::cos(angle) * radius * 0.7 - radius * 0.12,
                     area.midY() + std::sin(angle) * radius * 0.7 - radius * 0.12, radius * 0.24, radius * 0.24);
      // Opacity climbs from 0.15 at spoke 0 to 0.70 at spoke 11.
      context->setColor(Color{0, 0, 0, 0.15 + 0.05 * spoke});
      context->fillRoundedRect(dot, radius * 0.12, radius * 0.12);
    }
    return;
  }
  context->setColor(Color{0, 0, 0, 0.1});
  context->fillRoundedRect(area, 3, 3);
  context->setColor(Color::selectedMenuItemColor());
  // The value is read as a percentage: 25 fills a quarter, and anything above 100 fills the bar.
  context->fillRoundedRect(Rect(0, 0, area.width() * std::clamp(_value / 100.0, 0.0, 1.0), area.height()), 3, 3);
}

}  // namespace appkit
