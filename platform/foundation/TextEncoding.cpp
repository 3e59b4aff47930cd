/*
 * Converts the bytes of a text to UTF-8. decodeUnicodeText chooses the encoding by the byte-order
 * mark, strips the mark and hands UTF-16 to utf8FromUtf16; everything else must already be valid
 * UTF-8. Malformed input gives no value instead of repaired text.
 */
#include "TextEncoding.h"

#include "StringReading.h"

namespace foundation {

namespace {

bool isSurrogate(std::uint32_t codePoint) { return codePoint >= 0xD800 && codePoint <= 0xDFFF; }

}  // namespace

std::optional<std::string> TextEncoding::utf8FromUtf16(std::string_view bytes, bool bigEndian) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  auto unitAt = [&](std::size_t index) {
    // Through unsigned char, so bytes from 0x80 up are not sign-extended; 3D D8 in little-endian
    // order gives 0xD83D.
    const auto first = static_cast<unsigned char>(bytes[index]);
    const auto second = static_cast<unsigned char>(bytes[index + 1]);
    return static_cast<std::uint32_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
  };
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    std::uint32_t unit = unitAt(i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 2 >= bytes.size()) return std::nullopt;
      const std::uint32_t low = unitAt(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      // Skips the low half just used; the loop's own step skips the high one.
      i += 2;
    } else if (isSurrogate(unit)) {
      // Only a low surrogate without its high half gets here.
      return std::nullopt;
    }
    appendUtf8(text, unit);
  }
  return text;
}

std::optional<std::string> TextEncoding::decodeUnicodeText(std::string_view bytes) {
  if (bytes.starts_with("\xFE\xFF")) return utf8FromUtf16(bytes.substr(2), true);
  if (bytes.starts_with("\xFF\xFE")) return utf8FromUtf16(bytes.substr(2), false);
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  if (!foundation::isValidUtf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

}  // namespace foundation
