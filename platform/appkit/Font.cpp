/*
 * Builds fonts from a name and a size by asking fontconfig for the closest installed face and
 * measuring it through TextLayout. The factories choose a family and weight and pass them to make,
 * which fills in the font once. An empty _filePath marks a font without a usable face, and
 * widthOfString relies on that to pick the fallback metric.
 */
#include "Font.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <utility>

#include "TextLayout.h"
#include "foundation/StringReading.h"

namespace appkit {

namespace {

constexpr const char* kSystemFamily = "sans-serif";

// "Helvetica Neue Light" -> ("Helvetica Neue", light)
std::pair<std::string, int> familyAndWeight(const std::string& name) {
  static const std::pair<const char*, int> kWeights[] = {
      {"UltraLight", FC_WEIGHT_ULTRALIGHT}, {"Thin", FC_WEIGHT_THIN},     {"Light", FC_WEIGHT_LIGHT},
      {"Regular", FC_WEIGHT_REGULAR},       {"Medium", FC_WEIGHT_MEDIUM}, {"Semibold", FC_WEIGHT_SEMIBOLD},
      {"Bold", FC_WEIGHT_BOLD},             {"Heavy", FC_WEIGHT_HEAVY},   {"Black", FC_WEIGHT_BLACK}};
  // The last word counts as a weight when it matches the table exactly, case included.
  // "Helvetica-Bold" gives ("Helvetica", bold), while "Gill Sans" keeps its full name with regular
  // weight because "Sans" is not listed.
  const size_t space = name.find_last_of(" -");
  if (space != std::string::npos) {
    const std::string last = name.substr(space + 1);
    for (const auto& [word, weight] : kWeights) {
      if (last == word) return {name.substr(0, space), weight};
    }
  }
  return {name, FC_WEIGHT_REGULAR};
}

}  // namespace

std::shared_ptr<Font> Font::make(const std::string& name, const std::string& family, int weight, double size) {
  std::shared_ptr<Font> font(new Font());
  font->_name = name;
  font->_weight = weight;
  font->_pointSize = size > 0 ? size : kSystemFontSize;

  if (FcInit()) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, weight);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // Both substitutions must run before FcFontMatch, which expects a pattern completed with the
    // configured rules and defaults.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    if (match) {
      // These strings belong to match, so they are copied into the font before match is destroyed.
      FcChar8* file = nullptr;
      FcChar8* matchedFamily = nullptr;
      int index = 0;
      if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) font->_filePath = reinterpret_cast<char*>(file);
      if (FcPatternGetString(match, FC_FAMILY, 0, &matchedFamily) == FcResultMatch) {
        font->_family = reinterpret_cast<char*>(matchedFamily);
      }
      if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) font->_faceIndex = index;
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
  }

  TextLayout::Metrics metrics{};
  // The metrics call takes the font itself, so path, face index and size are set first. If it
  // fails, the face is dropped as if none had been found.
  if (!font->_filePath.empty() && TextLayout::metrics(*font, metrics)) {
    font->_ascender = metrics.ascender;
    font->_descender = metrics.descender;
  } else {
    font->_filePath.clear();
    font->_family.clear();
    // At size 10 this gives 9.5 above and 2.5 below the baseline, a line height of 12.
    font->_ascender = font->_pointSize * 0.95;
    font->_descender = -font->_pointSize * 0.25;
  }
  return font;
}

std::shared_ptr<Font> Font::fontWithName(const std::string& name, double size) {
  if (name.empty() || size < 0) return nullptr;
  auto [family, weight] = familyAndWeight(name);
  return make(name, family, weight, size);
}

std::shared_ptr<Font> Font::systemFontOfSize(double size) {
  if (size < 0) return nullptr;
  return make(".SystemFont", kSystemFamily, FC_WEIGHT_REGULAR, size);
}

std::shared_ptr<Font> Font::boldSystemFontOfSize(double size) {
  if (size < 0) return nullptr;
  return make(".SystemFont-Bold", kSystemFamily, FC_WEIGHT_BOLD, size);
}

std::shared_ptr<Font> Font::menuFontOfSize(double size) {
  if (size < 0) return nullptr;
  // Size 0 is replaced here, because make would turn it into the system font size.
  return make(".MenuFont", kSystemFamily, FC_WEIGHT_REGULAR, size > 0 ? size : kMenuFontSize);
}

double Font::systemFontSizeForControlSize(ControlSize controlSize) {
  switch (controlSize) {
    case ControlSize::Small:
      return kSmallSystemFontSize;
    case ControlSize::Mini:
      return kMiniSystemFontSize;
    case ControlSize::Regular:
      break;
  }
  return kSystemFontSize;
}

double Font::widthOfString(std::string_view utf8) const {
  if (_filePath.empty()) {
    // The stated metric: half the size per character.
    const std::string text = foundation::validUtf8(utf8);
    // Counts the bytes that start a character by skipping UTF-8 continuation bytes (10xxxxxx). A
    // two-byte "é" counts once and is 6.5 wide at size 13.
    const auto characters = std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; });
    return static_cast<double>(characters) * _pointSize / 2;
  }
  return TextLayout::width(*this, utf8);
}

}  // namespace appkit
