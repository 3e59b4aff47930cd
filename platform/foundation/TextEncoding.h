#pragma once
// Conversion to UTF-8 from UTF-16 and from code points, for reading text files whose encoding the
// bytes themselves say (byte-order mark) or that must be UTF-8 (checked with isValidUtf8 of
// StringReading.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace foundation {

class TextEncoding {
 public:
  // Appends the UTF-8 form of `codePoint`; false (nothing appended) for a surrogate or a value
  // past U+10FFFF.
  static bool appendUtf8(std::string& text, std::uint32_t codePoint);
  // UTF-16 in the given byte order; none for an odd length or an unpaired surrogate.
  static std::optional<std::string> utf8FromUtf16(std::string_view bytes, bool bigEndian);
  // Text from bytes that begin with a UTF-16 byte-order mark (either order) or are UTF-8 with or
  // without one; none when the bytes are neither.
  static std::optional<std::string> decodeUnicodeText(std::string_view bytes);
};

}  // namespace foundation
