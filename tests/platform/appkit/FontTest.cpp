#include "appkit/Font.h"

#include <gtest/gtest.h>

namespace appkit {
namespace {

TEST(FontTest, StandardSizes) {
  EXPECT_DOUBLE_EQ(Font::menuFontOfSize(0)->pointSize(), Font::kMenuFontSize);
  EXPECT_DOUBLE_EQ(Font::menuFontOfSize(20)->pointSize(), 20);
  EXPECT_DOUBLE_EQ(Font::systemFontOfSize(0)->pointSize(), 13);
  EXPECT_DOUBLE_EQ(Font::systemFontSizeForControlSize(ControlSize::Small), 11);
  EXPECT_EQ(Font::fontWithName("", 12), nullptr);
  EXPECT_EQ(Font::systemFontOfSize(-1), nullptr);
}

TEST(FontTest, NamedFontResolvesToAnInstalledFaceWithItsWeight) {
  auto font = Font::fontWithName("Helvetica Neue Light", 18);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->fontName(), "Helvetica Neue Light");
  EXPECT_DOUBLE_EQ(font->pointSize(), 18);
  EXPECT_FALSE(font->filePath().empty()) << "no font installed (fonts-dejavu-core)";
  EXPECT_LT(font->weight(), Font::systemFontOfSize(18)->weight());
}

TEST(FontTest, TextWidthFollowsTheGlyphsAndTheSize) {
  auto font = Font::systemFontOfSize(13);
  const double narrow = font->widthOfString("iiii");
  const double wide = font->widthOfString("WWWW");
  EXPECT_GT(narrow, 0);
  EXPECT_GT(wide, narrow * 1.5);
  EXPECT_DOUBLE_EQ(font->widthOfString(""), 0);
  // Widths add up (no kerning between these) and scale with the size.
  EXPECT_NEAR(font->widthOfString("1234"), font->widthOfString("12") + font->widthOfString("34"), 0.01);
  EXPECT_NEAR(Font::systemFontOfSize(26)->widthOfString("Quellora"), 2 * font->widthOfString("Quellora"), 0.01);
  // A line is taller than the size's ascent alone.
  EXPECT_GT(font->lineHeight(), font->ascender());
  EXPECT_LT(font->descender(), 0);
}

TEST(FontTest, MultibyteTextIsMeasuredByCharacter) {
  auto font = Font::systemFontOfSize(13);
  // "é" is two bytes but one character: it must measure like one letter, not two.
  EXPECT_NEAR(font->widthOfString("\xC3\xA9"), font->widthOfString("e"), font->widthOfString("e") * 0.2);
}

}  // namespace
}  // namespace appkit
