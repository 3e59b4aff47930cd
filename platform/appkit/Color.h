#pragma once
// Colours in sRGB with alpha, the system's named colours, and setting the current drawing colour.

#include <vector>

namespace appkit {

struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;

  static Color white() { return {1, 1, 1, 1}; }
  static Color black() { return {0, 0, 0, 1}; }
  static Color clear() { return {0, 0, 0, 0}; }
  static Color windowBackgroundColor() { return {0.925, 0.925, 0.925, 1}; }
  static Color controlColor() { return {1, 1, 1, 1}; }
  static Color controlTextColor() { return {0, 0, 0, 0.85}; }
  static Color disabledControlTextColor() { return {0, 0, 0, 0.25}; }
  static Color selectedMenuItemColor() { return {0.2, 0.45, 0.9, 1}; }
  static Color separatorColor() { return {0, 0, 0, 0.1}; }
  static std::vector<Color> alternatingContentBackgroundColors() { return {white(), {0.957, 0.961, 0.961, 1}}; }

  // Makes this the fill and stroke colour of the current graphics context.
  void set() const;

  bool operator==(const Color&) const = default;
};

}  // namespace appkit
