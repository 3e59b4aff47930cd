/*
 * Paints a view's background from a colour and a corner style. An interface file supplies them
 * through setNibProperty, which relies on colorFromNibValue to turn a colour name or a list of
 * channels into a colour. drawRect reads both fields at each call, and paints the background
 * before the base class draws.
 */
#include "ui/ZVContainerView.h"

#include "appkit/GraphicsContext.h"
#include "foundation/Value.h"

namespace quellora {

namespace {

std::optional<appkit::Color> colorFromNibValue(const foundation::Value& value) {
  if (const std::string* name = value.string()) {
    if (*name == "windowBackgroundColor") return appkit::Color::windowBackgroundColor();
    if (*name == "white") return appkit::Color::white();
    return std::nullopt;
  }
  const foundation::Array* parts = value.array();
  if (!parts || parts->size() < 3 || parts->size() > 4) return std::nullopt;
  // Alpha starts at 1, so [0.2, 0.4, 0.6] comes out opaque, while a fourth number replaces it.
  double channels[4] = {0, 0, 0, 1};
  for (size_t i = 0; i < parts->size(); ++i) {
    const foundation::Value& part = (*parts)[i];
    if (!part.isNumber() || part.isBoolean() || part.doubleValue() < 0 || part.doubleValue() > 1) return std::nullopt;
    channels[i] = part.doubleValue();
  }
  return appkit::Color{channels[0], channels[1], channels[2], channels[3]};
}

}  // namespace

void ZVContainerView::registerClass() {
  foundation::registerClass(kClassName, [] { return std::make_shared<ZVContainerView>(); });
}

void ZVContainerView::drawRect(appkit::Rect dirtyRect) {
  if (_backgroundColor) {
    _backgroundColor->set();
    if (_roundCorners) {
      // The corners belong to the whole bounds; rounding dirtyRect instead would cut corners into
      // whatever part is being redrawn.
      appkit::roundedRectFill(bounds(), kCornerRadius, kCornerRadius);
    } else {
      appkit::rectFill(dirtyRect);
    }
  }
  appkit::View::drawRect(dirtyRect);
}

bool ZVContainerView::setNibProperty(std::string_view key, const foundation::Value& value) {
  if (key == "backgroundColor") {
    auto color = colorFromNibValue(value);
    // An unusable colour leaves the previous one in place.
    if (!color) return false;
    _backgroundColor = color;
    return true;
  }
  if (key == "roundCorners") {
    if (!value.isBoolean()) return false;
    _roundCorners = value.boolValue();
    return true;
  }
  return false;
}

}  // namespace quellora
