/*
 * Checks that a menu item gets its own 16-by-16 image made from a larger one, that the source
 * stays untouched, and that null removes it.
 */
#include "app/MenuItemExtensions.h"

#include <gtest/gtest.h>

#include "appkit/Font.h"

namespace quellora {
namespace {

TEST(MenuItemExtensionsTest, ScaledImageIsACopySizedToTheMenuFont) {
  // The expected 16 by 16 depends on this 13-point font, so another default font stops the test
  // here.
  ASSERT_DOUBLE_EQ(appkit::Font::menuFontOfSize(0)->pointSize(), 13);
  auto original = std::make_shared<appkit::Image>(appkit::Bitmap(64, 64));
  appkit::MenuItem item("Radio", "", "");
  MenuItemExtensions::setScaledImage(item, original);
  ASSERT_NE(item.image(), nullptr);
  EXPECT_NE(item.image(), original);
  EXPECT_EQ(item.image()->size(), (appkit::Size{16, 16}));
  EXPECT_EQ(original->size(), (appkit::Size{64, 64}));
  EXPECT_EQ(item.image()->bitmap().width(), 64);  // the pixels are kept for drawing

  MenuItemExtensions::setScaledImage(item, nullptr);
  EXPECT_EQ(item.image(), nullptr);
}

}  // namespace
}  // namespace quellora
