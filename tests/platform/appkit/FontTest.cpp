#include "appkit/Font.h"
#include "appkit/GraphicsContext.h"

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

// Text is shaped, not measured letter by letter: Arabic letters join (lam and alef make one
// ligature) and bytes that are not UTF-8 measure as one replacement character each.
TEST(FontTest, TextIsShapedAsAWhole) {
  auto font = Font::systemFontOfSize(20);
  const double lam = font->widthOfString("\xD9\x84");
  const double alef = font->widthOfString("\xD8\xA7");
  const double lamAlef = font->widthOfString("\xD9\x84\xD8\xA7");
  ASSERT_GT(lam, 0);
  ASSERT_GT(alef, 0);
  EXPECT_LT(lamAlef, lam + alef - 1) << "lam " << lam << ", alef " << alef << ", together " << lamAlef;
  EXPECT_DOUBLE_EQ(font->widthOfString("a\xFF" "b"), font->widthOfString("a\xEF\xBF\xBD" "b"));
}

// What is drawn takes the width that was measured, at any scale.
TEST(FontTest, DrawnTextCoversTheMeasuredWidth) {
  auto font = Font::systemFontOfSize(20);
  for (const char* text : {"Quellora", "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85"}) {
    for (double scale : {1.0, 2.0}) {
      SCOPED_TRACE(::testing::Message() << text << " at scale " << scale);
      GraphicsContext context(Size{200, 40}, scale);
      context.setColor(Color::black());
      context.drawText(text, Point{10, 12}, *font);
      const Bitmap bitmap = context.bitmap();
      int first = -1, last = -1;
      for (int x = 0; x < bitmap.width(); ++x) {
        for (int y = 0; y < bitmap.height(); ++y) {
          if (bitmap.pixel(x, y)[3] > 64) {
            if (first < 0) first = x;
            last = x;
            break;
          }
        }
      }
      ASSERT_GE(first, 0) << "nothing drawn";
      const double inkWidth = (last - first + 1) / scale;
      const double measured = font->widthOfString(text);
      EXPECT_LE(inkWidth, measured + 2);
      EXPECT_GE(inkWidth, measured * 0.8);
      EXPECT_NEAR(first / scale, 10, 3);
    }
  }
}

}  // namespace
}  // namespace appkit
