#pragma once
// Text laid out by Pango and shaped by HarfBuzz, with font fallback, for measuring and drawing
// alike: 1 point is 1 pixel (72 dpi) and metrics are not hinted, so a text drawn at any scale
// takes the width it was measured at.

#include <string_view>

#include "Geometry.h"

typedef struct _cairo cairo_t;

namespace appkit {

class Font;

class TextLayout {
 public:
  struct Metrics {
    double ascender;
    double descender;  // negative: below the baseline
  };

  // The advance of `utf8` in `font`; bytes that are not UTF-8 count as U+FFFD.
  static double width(const Font& font, std::string_view utf8);
  // The font's line metrics, or none when no face can be had.
  static bool metrics(const Font& font, Metrics& metrics);
  // Draws `utf8` with its baseline starting at the current point of `cairo`, whose y axis points
  // down.
  static void draw(cairo_t* cairo, const Font& font, std::string_view utf8);
};

}  // namespace appkit
