/*
 * Escapes, hashes, searches and decodes byte strings, and stores typed values in dictionaries.
 * Nothing is kept between calls, so a result depends on the arguments alone. The pattern search is
 * layered: both substring functions end up in rangeFromPatternToPatternRange, which decides what
 * counts as found, and the bytes are copied out afterwards. Failure shows in the result itself, as
 * an empty string, empty Data, an unfound Range or nullopt.
 */
#include "app/ZVExtensions.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

#include "app/Base64.h"

namespace quellora {

bool contains(std::string_view text, std::string_view other) {
  // find() reports an empty pattern at position 0, so without the first test any text would
  // contain "".
  return !other.empty() && text.find(other) != std::string_view::npos;
}

std::string htmlEscaped(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  // The input is read once and the output is not rescanned, so the "&" of an inserted "&lt;" stays
  // as it is. Text that is already escaped is escaped again: "&lt;" becomes "&amp;lt;".
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string percentEncodedQueryValue(std::string_view text) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  // Taken as unsigned, a byte of 0x80 or more stays positive, so c >> 4 is a valid index from 0 to
  // 15. A blank (0x20) becomes "%20", and the two bytes C3 A9 become "%C3%A9".
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      encoded.push_back(static_cast<char>(c));
    } else {
      encoded.push_back('%');
      encoded.push_back(kHexDigits[c >> 4]);
      encoded.push_back(kHexDigits[c & 0x0f]);
    }
  }
  return encoded;
}

std::string md5Hash(std::string_view text) {
  // Without a NUL, find() gives npos and the whole text is kept.
  text = text.substr(0, text.find('\0'));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &digestLength, EVP_md5(), nullptr) != 1) return {};

  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digestLength * 2);
  for (unsigned int i = 0; i < digestLength; ++i) {
    hex.push_back(kHexDigits[digest[i] >> 4]);
    hex.push_back(kHexDigits[digest[i] & 0x0f]);
  }
  return hex;
}

Range rangeFromPatternToPatternRange(std::string_view text, std::string_view from, std::string_view to, Range range) {
  // A location past the end would make substr throw. A default Range is refused here too, because
  // its kNotFound location is the largest size_t.
  if (from.empty() || to.empty() || range.location > text.size()) return {};
  const std::string_view searched = text.substr(range.location, range.length);
  const std::size_t fromAt = searched.find(from);
  if (fromAt == std::string_view::npos) return {};

  // With "a: 1;b: 2;", "b: " and ";" over the whole text, fromAt is 5, start is 8, toAt is 9 and
  // the result is {8, 1}. Patterns that touch give a found range of length 0.
  const std::size_t start = range.location + fromAt + from.size();
  // The closing pattern may lie beyond the range: it is looked for up to the end of the text.
  const std::size_t toAt = text.find(to, start);
  if (toAt == std::string_view::npos) return {};
  return {start, toAt - start};
}

std::optional<std::string> substringFromPatternToPatternInRange(std::string_view text, std::string_view from,
                                                                std::string_view to, Range range) {
  const Range found = rangeFromPatternToPatternRange(text, from, to, range);
  // A value that is present but empty comes back as "", and only a failed search as nullopt.
  if (!found.found()) return std::nullopt;
  return std::string(text.substr(found.location, found.length));
}

std::optional<std::string> substringFromPatternToPattern(std::string_view text, std::string_view from,
                                                         std::string_view to) {
  return substringFromPatternToPatternInRange(text, from, to, {0, text.size()});
}

void setBooleanForKey(foundation::Dictionary& dictionary, bool flag, const std::string& key) {
  dictionary[key] = foundation::Value(flag);
}

void setFloatForKey(foundation::Dictionary& dictionary, float number, const std::string& key) {
  dictionary[key] = foundation::Value(number);
}

void setIntegerForKey(foundation::Dictionary& dictionary, std::int64_t number, const std::string& key) {
  // std::int64_t is long on some platforms and long long on others; the cast settles on one type
  // for Value.
  dictionary[key] = foundation::Value(static_cast<long long>(number));
}

foundation::Data dataFromBase64String(std::string_view text) {
  for (const char c : text) {
    // The cast matters where char is signed, since a byte above 0x7f would be negative there and
    // pass the test.
    if (static_cast<unsigned char>(c) > 0x7f) return {};
  }
  std::size_t decodedLength = 0;
  // The decoder's buffer is owned here and released with free() on return, after Data has copied
  // the bytes.
  const std::unique_ptr<std::uint8_t, decltype(&std::free)> decoded(
      Base64DecodeBytes(text.data(), text.size(), &decodedLength), &std::free);
  if (!decoded) return {};
  return foundation::Data(decoded.get(), decoded.get() + decodedLength);
}

}  // namespace quellora
