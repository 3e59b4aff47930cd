#pragma once
// Menu-item images sized to the menu font.

#include <memory>

#include "appkit/Image.h"
#include "appkit/MenuItem.h"

namespace quellora {

class MenuItemExtensions {
 public:
  // The item's image := a copy of `image` sized (s + 3) by (s + 3) points, s being the standard
  // menu font's point size; `image` itself keeps its size. A null image clears the item's.
  static void setScaledImage(appkit::MenuItem& item, const std::shared_ptr<appkit::Image>& image);
};

}  // namespace quellora
