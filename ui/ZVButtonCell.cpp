/*
 * Lets a button cell drop its bezel and shift its title, with both settings readable from an
 * interface file. setNibProperty checks a value's type before storing it, and the drawing
 * overrides read the stored fields at each call. A false result means that the key is unknown or
 * the value unusable, and leaves the fields as they were.
 */
#include "ui/ZVButtonCell.h"

#include "foundation/Value.h"

namespace quellora {

std::optional<appkit::Point> textOffsetFromNibValue(const foundation::Value& value) {
  const foundation::Array* parts = value.array();
  if (!parts || parts->size() != 2) return std::nullopt;
  for (const foundation::Value& part : *parts) {
    // Booleans are refused explicitly: [true, 4] gives no offset, while [3, -1] gives x 3 and y
    // -1.
    if (!part.isNumber() || part.isBoolean()) return std::nullopt;
  }
  return appkit::Point{(*parts)[0].doubleValue(), (*parts)[1].doubleValue()};
}

void ZVButtonCell::registerClass() {
  foundation::registerClass(kClassName, [] { return std::make_shared<ZVButtonCell>(); });
}

void ZVButtonCell::drawBezelWithFrame(appkit::Rect frame, appkit::View& controlView) {
  if (!_bezelHidden) appkit::ButtonCell::drawBezelWithFrame(frame, controlView);
}

appkit::Rect ZVButtonCell::titleRectForBounds(appkit::Rect bounds) const {
  return appkit::ButtonCell::titleRectForBounds(bounds).offsetBy(_textOffset.x, _textOffset.y);
}

bool ZVButtonCell::setNibProperty(std::string_view key, const foundation::Value& value) {
  if (key == "bezelHidden") {
    if (!value.isBoolean()) return false;
    _bezelHidden = value.boolValue();
    return true;
  }
  if (key == "textOffset") {
    auto offset = textOffsetFromNibValue(value);
    if (!offset) return false;
    _textOffset = *offset;
    return true;
  }
  return false;
}

}  // namespace quellora
