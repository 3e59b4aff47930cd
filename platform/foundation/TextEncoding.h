#pragma once
// Conversion to UTF-8 from UTF-16, for reading text files whose encoding the
// bytes themselves say (byte-order mark) or that must be UTF-8 (checked with isValidUtf8 of
// StringReading.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace foundation {

class TextEncoding {
 public:
  // UTF-16 in the given byte order; none for an odd length or an unpaired surrogate.
  static std::optional<std::string> utf8FromUtf16(std::string_view bytes, bool bigEndian);
  // Text from bytes that begin with a UTF-16 byte-order mark (either order) or are UTF-8 with or
  // without one; none when the bytes are neither.
  static std::optional<std::string> decodeUnicodeText(std::string_view bytes);
};

}  // namespace foundation
