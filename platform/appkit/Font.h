#pragma once
// Fonts by name and size, resolved through fontconfig to an installed face and measured with
// FreeType (1 point = 1 pixel at 72 dpi). Where no face is installed at all, a stated metric
// stands in: every character advances half the point size, and a line is 1.2 times the size.

#include <memory>
#include <string>
#include <string_view>

#include "Geometry.h"

namespace appkit {

enum class ControlSize { Regular = 0, Small = 1, Mini = 2 };

class Font {
 public:
  static constexpr double kSystemFontSize = 13;
  static constexpr double kSmallSystemFontSize = 11;
  static constexpr double kMiniSystemFontSize = 9;
  static constexpr double kMenuFontSize = 13;

  // The installed face that best matches the name ("Helvetica Neue Light": family, then a weight
  // word). Nullptr for an empty name or a size below zero; size 0 means the system font size.
  static std::shared_ptr<Font> fontWithName(const std::string& name, double size);
  static std::shared_ptr<Font> systemFontOfSize(double size);
  static std::shared_ptr<Font> boldSystemFontOfSize(double size);
  // The standard menu font; size 0 gives its standard size.
  static std::shared_ptr<Font> menuFontOfSize(double size);
  static double systemFontSize() { return kSystemFontSize; }
  static double systemFontSizeForControlSize(ControlSize controlSize);

  const std::string& fontName() const { return _name; }
  double pointSize() const { return _pointSize; }
  // The installed face behind the font: its family and file ("" with the stated metric).
  const std::string& familyName() const { return _family; }
  const std::string& filePath() const { return _filePath; }
  int weight() const { return _weight; }  // fontconfig weight

  double widthOfString(std::string_view utf8) const;
  double ascender() const { return _ascender; }
  double descender() const { return _descender; }  // negative: below the baseline
  double lineHeight() const { return _ascender - _descender; }
  Size sizeOfString(std::string_view utf8) const { return Size{widthOfString(utf8), lineHeight()}; }

 private:
  Font() = default;
  static std::shared_ptr<Font> make(const std::string& name, const std::string& family, int weight, double size);

  std::string _name;
  std::string _family;
  std::string _filePath;
  int _faceIndex = 0;
  int _weight = 0;
  double _pointSize = 0;
  double _ascender = 0;
  double _descender = 0;
};

}  // namespace appkit
