/*
 * Shifts a pop-up button's title and, on request, places the image directly before the title text.
 * drawImageWithFrame works from titleRectForBounds, so the text offset moves the image as well.
 * setNibProperty fills both settings from an interface file and uses the same offset parser as
 * ZVButtonCell.
 */
#include "ui/ZVPopUpButtonCell.h"

#include "foundation/Value.h"
#include "ui/ZVButtonCell.h"

namespace quellora {

void ZVPopUpButtonCell::registerClass() {
  foundation::registerClass(kClassName, [] { return std::make_shared<ZVPopUpButtonCell>(); });
}

appkit::Rect ZVPopUpButtonCell::titleRectForBounds(appkit::Rect bounds) const {
  return appkit::PopUpButtonCell::titleRectForBounds(bounds).offsetBy(_textOffset.x, _textOffset.y);
}

void ZVPopUpButtonCell::drawImageWithFrame(appkit::Rect frame, appkit::View& controlView) {
  if (image() && _imageShouldMatchTextAlignment) {
    const appkit::Rect title = titleRectForBounds(frame);
    double shift = 0;
    bool moves = true;
    switch (alignment()) {
      case appkit::TextAlignment::Center:
        shift = (title.width() - titleWidth()) * 0.5;
        break;
      case appkit::TextAlignment::Right:
        shift = title.width() - titleWidth();
        break;
      default:
        // Other alignments keep the frame they were given.
        moves = false;
    }
    // With a title rectangle from x 20, 100 wide, text 40 wide and an image 16 wide, centring
    // gives a shift of 30 and x = 20 + 30 - 16 - 10 = 24; right alignment gives a shift of 60 and
    // x = 54.
    if (moves) frame.origin.x = title.minX() + shift - imageWidth() - kImageGap;
  }
  appkit::PopUpButtonCell::drawImageWithFrame(frame, controlView);
}

bool ZVPopUpButtonCell::setNibProperty(std::string_view key, const foundation::Value& value) {
  if (key == "imageShouldMatchTextAlignment") {
    if (!value.isBoolean()) return false;
    _imageShouldMatchTextAlignment = value.boolValue();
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
