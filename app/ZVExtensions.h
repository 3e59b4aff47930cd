#pragma once
// Small stateless operations on strings, data and dictionaries that the protocol code leans on
// (reply parsing, digest authentication, stored keys, persisted settings). Safe from any thread.
//
// Positions and lengths are byte offsets into the UTF-8 text; the texts searched here (RTSP and HTTP
// replies, header values) are ASCII, where bytes and characters coincide.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Value.h"

namespace quellora {

struct Range {
  static constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

  std::size_t location = kNotFound;
  std::size_t length = 0;

  bool found() const { return location != kNotFound; }
  bool operator==(const Range&) const = default;
};

// True when `other` occurs in `text` (case-sensitive). Empty `other` is contained in nothing.
bool contains(std::string_view text, std::string_view other);

// `text` to stand inside HTML text or a quoted attribute: & < > " ' as character references.
std::string htmlEscaped(std::string_view text);

// `text` as one value of a URL query: every byte but the unreserved ones (letters, digits, "-._~")
// percent-encoded, so "&", "=", "#" and blanks cannot change what the query says.
std::string percentEncodedQueryValue(std::string_view text);

// The MD5 digest of `text` (up to its first NUL, if any) as 32 lower-case hexadecimal digits.
std::string md5Hash(std::string_view text);

// The range between the first occurrence of `from` inside `range` and the next occurrence of `to`
// after it, searched up to the end of the whole text. Not found when either pattern is empty or
// missing. A range reaching past the end of `text` is cut at the end.
Range rangeFromPatternToPatternRange(std::string_view text, std::string_view from, std::string_view to, Range range);
std::optional<std::string> substringFromPatternToPatternInRange(std::string_view text, std::string_view from,
                                                                std::string_view to, Range range);
// With "Name: " and "\r\n" as the patterns, the value of that header in a reply.
std::optional<std::string> substringFromPatternToPattern(std::string_view text, std::string_view from,
                                                         std::string_view to);

// Each replaces whatever `dictionary` holds under `key`.
void setBooleanForKey(foundation::Dictionary& dictionary, bool flag, const std::string& key);
void setFloatForKey(foundation::Dictionary& dictionary, float number, const std::string& key);
void setIntegerForKey(foundation::Dictionary& dictionary, std::int64_t number, const std::string& key);

// The bytes of base64 `text` read leniently (see Base64DecodeBytes); empty when `text` holds any
// non-ASCII character.
foundation::Data dataFromBase64String(std::string_view text);

}  // namespace quellora
