#include "Font.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace appkit {

namespace {

constexpr const char* kSystemFamily = "sans-serif";

// FreeType's library and the faces opened so far; a face's size is state, so every use locks.
struct FaceCache {
  std::mutex lock;
  FT_Library library = nullptr;
  std::map<std::pair<std::string, int>, FT_Face> faces;

  FaceCache() {
    if (FT_Init_FreeType(&library) != 0) library = nullptr;
  }
  ~FaceCache() {
    for (auto& entry : faces) FT_Done_Face(entry.second);
    if (library) FT_Done_FreeType(library);
    // Drawing keeps fontconfig patterns in cairo's font caches; they go first.
    cairo_debug_reset_static_data();
    FcFini();  // fontconfig's configuration, loaded by the first match
  }
  FT_Face face(const std::string& path, int index) {
    if (!library || path.empty()) return nullptr;
    auto key = std::make_pair(path, index);
    auto found = faces.find(key);
    if (found != faces.end()) return found->second;
    FT_Face face = nullptr;
    if (FT_New_Face(library, path.c_str(), index, &face) != 0) face = nullptr;
    faces[key] = face;
    return face;
  }
};

FaceCache& faceCache() {
  static FaceCache cache;
  return cache;
}

std::vector<char32_t> decodeUtf8(std::string_view text) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(code);
    i += length;
  }
  return out;
}

// "Helvetica Neue Light" -> ("Helvetica Neue", light)
std::pair<std::string, int> familyAndWeight(const std::string& name) {
  static const std::pair<const char*, int> kWeights[] = {
      {"UltraLight", FC_WEIGHT_ULTRALIGHT}, {"Thin", FC_WEIGHT_THIN},     {"Light", FC_WEIGHT_LIGHT},
      {"Regular", FC_WEIGHT_REGULAR},       {"Medium", FC_WEIGHT_MEDIUM}, {"Semibold", FC_WEIGHT_SEMIBOLD},
      {"Bold", FC_WEIGHT_BOLD},             {"Heavy", FC_WEIGHT_HEAVY},   {"Black", FC_WEIGHT_BLACK}};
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

  faceCache();  // made first, so that it is torn down after every fontconfig use
  if (FcInit()) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, weight);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    if (match) {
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

  FaceCache& cache = faceCache();
  std::lock_guard guard(cache.lock);
  FT_Face face = cache.face(font->_filePath, font->_faceIndex);
  if (face && face->units_per_EM > 0) {
    const double scale = font->_pointSize / face->units_per_EM;
    font->_ascender = face->ascender * scale;
    font->_descender = face->descender * scale;
  } else {
    font->_filePath.clear();
    font->_family.clear();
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
  const std::vector<char32_t> codes = decodeUtf8(utf8);
  FaceCache& cache = faceCache();
  std::lock_guard guard(cache.lock);
  FT_Face face = cache.face(_filePath, _faceIndex);
  if (!face) return static_cast<double>(codes.size()) * _pointSize / 2;
  // Measured in 64ths of a pixel at a size of 64 points, then scaled: keeps fractional advances.
  constexpr double kMeasureSize = 64;
  if (FT_Set_Char_Size(face, static_cast<FT_F26Dot6>(kMeasureSize * 64), 0, 72, 72) != 0) {
    return static_cast<double>(codes.size()) * _pointSize / 2;
  }
  double advance = 0;
  FT_UInt previous = 0;
  for (char32_t code : codes) {
    const FT_UInt glyph = FT_Get_Char_Index(face, code);
    if (previous && glyph && FT_HAS_KERNING(face)) {
      FT_Vector kerning;
      if (FT_Get_Kerning(face, previous, glyph, FT_KERNING_UNFITTED, &kerning) == 0) advance += kerning.x / 64.0;
    }
    if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0) {
      advance += face->glyph->linearHoriAdvance / 65536.0;
    }
    previous = glyph;
  }
  return advance * _pointSize / kMeasureSize;
}

}  // namespace appkit
