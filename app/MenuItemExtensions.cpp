/*
 * Sizes a copy, so one image can serve several places; a 13-point menu font gives 16 by 16 points.
 */
#include "MenuItemExtensions.h"

#include "appkit/Font.h"

namespace quellora {

void MenuItemExtensions::setScaledImage(appkit::MenuItem& item, const std::shared_ptr<appkit::Image>& image) {
  if (!image) {
    item.setImage(nullptr);
    return;
  }
  const double side = appkit::Font::menuFontOfSize(0)->pointSize() + 3;
  auto scaled = image->copy();
  scaled->setSize(appkit::Size{side, side});
  item.setImage(scaled);
}

}  // namespace quellora
