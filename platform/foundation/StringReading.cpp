/*
 * Reads numbers and truth values from the start of a text, and trims, changes case and checks
 * UTF-8, without depending on the process's locale. The integer readers share one saturating scan
 * and fit its result to their own type; text that starts with no number gives 0 instead of an
 * error. The trimming, case and UTF-8 checking functions walk the text through one strict decoder,
 * which reports a malformed byte as length 0, and each caller decides what to do with it.
 */
#include "StringReading.h"

#include <cstdlib>
#include <cwctype>
#include <limits>
#include <locale.h>

namespace foundation {
namespace {

bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::size_t skipAsciiSpace(std::string_view text, std::size_t at = 0) {
  while (at < text.size() && isAsciiSpace(text[at])) ++at;
  return at;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The decoded code point at `at` and its length in bytes; length 0 for a byte that starts no valid
// UTF-8 sequence.
struct CodePoint {
  char32_t value = 0;
  std::size_t length = 0;
};

// `at` must lie inside the text. The lead byte gives the length and the first bits, then each
// continuation byte adds six: C3 A9 starts with 3 and gives 3 * 64 + 0x29 = 0xE9.
CodePoint decodeAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  std::size_t length;
  char32_t value;
  char32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return {};
  }
  if (at + length > text.size()) return {};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {};
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  // `minimum` rejects overlong forms: C0 80 decodes to 0, which one byte can hold. Surrogates and
  // values past the Unicode range are rejected too.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {};
  return {value, length};
}


bool isUnicodeSpaceOrNewline(char32_t c) {
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return (c < 0x80 && isAsciiSpace(static_cast<char>(c))) || (c >= 0x2000 && c <= 0x200A);
  }
}

// Sign and magnitude of the leading integer, the magnitude saturated at the uint64 maximum.
struct ScannedInteger {
  bool negative = false;
  std::uint64_t magnitude = 0;
};

ScannedInteger scanInteger(std::string_view text) {
  ScannedInteger result;
  std::size_t at = skipAsciiSpace(text);
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) result.negative = text[at++] == '-';
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (; at < text.size() && isDigit(text[at]); ++at) {
    const unsigned digit = static_cast<unsigned>(text[at] - '0');
    // The test comes before the multiplication, so the product can't wrap. Once at the maximum,
    // each further digit keeps it there.
    result.magnitude = result.magnitude > (kMax - digit) / 10 ? kMax : result.magnitude * 10 + digit;
  }
  return result;
}

template <typename Signed>
Signed clampedSigned(const ScannedInteger& scanned) {
  using Limits = std::numeric_limits<Signed>;
  const auto maxMagnitude = static_cast<std::uint64_t>(Limits::max());
  if (!scanned.negative) return scanned.magnitude > maxMagnitude ? Limits::max() : static_cast<Signed>(scanned.magnitude);
  // The smallest value has a magnitude one above the maximum, so it is returned here and the
  // negation below can't overflow. For 32 bits, "-2147483648" takes this path and "-2147483647"
  // the next.
  if (scanned.magnitude > maxMagnitude) return Limits::min();
  return static_cast<Signed>(-static_cast<Signed>(scanned.magnitude));
}

// Cuts whole characters from both ends while `isTrimmed` accepts them. A malformed byte stops the
// cut on its side and stays in the result.
std::string trimmed(std::string_view text, bool (*isTrimmed)(char32_t)) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const CodePoint c = decodeAt(text, begin);
    if (c.length == 0 || !isTrimmed(c.value)) break;
    begin += c.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    // The decoded length must reach exactly to `end`. For U+3000, bytes E3 80 80, the step back
    // lands on E3 and the length 3 matches; stray continuation bytes don't match.
    const CodePoint c = decodeAt(text, start);
    if (c.length != end - start || !isTrimmed(c.value)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

locale_t unicodeLocale() {
  // Made once at first use and kept for the life of the process. If it can't be made, only ASCII
  // letters change case.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

std::string mappedCase(std::string_view text, bool upper) {
  std::string out;
  out.reserve(text.size());
  const locale_t locale = unicodeLocale();
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint c = decodeAt(text, at);
    if (c.length == 0) {
      out += text[at++];
      continue;
    }
    char32_t mapped = c.value;
    if (c.value < 0x80) {
      if (upper && c.value >= 'a' && c.value <= 'z') mapped = c.value - 'a' + 'A';
      if (!upper && c.value >= 'A' && c.value <= 'Z') mapped = c.value - 'A' + 'a';
    } else if (locale != static_cast<locale_t>(0)) {
      const wint_t wide = static_cast<wint_t>(c.value);
      mapped = static_cast<char32_t>(upper ? towupper_l(wide, locale) : towlower_l(wide, locale));
    }
    appendUtf8(out, mapped);
    // Advances by the length read, since the mapped character can take a different number of
    // bytes.
    at += c.length;
  }
  return out;
}

}  // namespace

std::int32_t intValue(std::string_view text) { return clampedSigned<std::int32_t>(scanInteger(text)); }

std::int64_t longLongValue(std::string_view text) { return clampedSigned<std::int64_t>(scanInteger(text)); }

std::uint64_t unsignedLongLongValue(std::string_view text) {
  const ScannedInteger scanned = scanInteger(text);
  // A negative number is clamped as signed and then wraps, so "-1" gives 18446744073709551615.
  if (scanned.negative) return static_cast<std::uint64_t>(clampedSigned<std::int64_t>(scanned));
  return scanned.magnitude;
}

// Finds the longest decimal number at the start by hand, then converts only that span. This keeps
// out forms strtod would take, such as "inf" or "0x10", which give 0 here.
double doubleValue(std::string_view text) {
  const std::size_t begin = skipAsciiSpace(text);
  std::size_t at = begin;
  const auto digitsFrom = [&](std::size_t from) {
    while (from < text.size() && isDigit(text[from])) ++from;
    return from;
  };
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  const std::size_t integerEnd = digitsFrom(at);
  std::size_t end = integerEnd;
  bool anyDigit = integerEnd > at;
  if (end < text.size() && text[end] == '.') {
    const std::size_t fractionEnd = digitsFrom(end + 1);
    // Digits on either side of the point are enough: ".5" and "5." are numbers, "." alone is not.
    anyDigit = anyDigit || fractionEnd > end + 1;
    end = fractionEnd;
  }
  if (!anyDigit) return 0;
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    std::size_t exponent = end + 1;
    if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
    const std::size_t exponentEnd = digitsFrom(exponent);
    // The exponent belongs to the number only if it has digits, so "2e+" is read as 2.
    if (exponentEnd > exponent) end = exponentEnd;
  }
  // The span is a plain decimal number by now; strtod in the C locale reads it with correct rounding
  // and saturates on overflow, whatever the process's locale says the decimal point is.
  static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  const std::string number(text.substr(begin, end - begin));
  return strtod_l(number.c_str(), nullptr, cLocale);
}

// Only the first character after spaces, a sign and zeros decides: "-007" is true by its 7, "0.5"
// is false by its point.
bool boolValue(std::string_view text) {
  std::size_t at = skipAsciiSpace(text);
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  while (at < text.size() && text[at] == '0') ++at;
  if (at == text.size()) return false;
  const char c = text[at];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::string trimWhitespaceAndNewlines(std::string_view text) { return trimmed(text, isUnicodeSpaceOrNewline); }

std::string trimWhitespace(std::string_view text) {
  return trimmed(text, [](char32_t c) { return c == ' ' || c == '\t'; });
}

bool hasPrefix(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

std::string validUtf8(std::string_view text) {
  std::string valid;
  valid.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint c = decodeAt(text, at);
    // Each byte that starts no valid sequence becomes its own U+FFFD, so a cut-off E2 82 gives
    // two.
    if (c.length == 0) {
      appendUtf8(valid, 0xFFFD);
      ++at;
      continue;
    }
    valid.append(text.substr(at, c.length));
    at += c.length;
  }
  return valid;
}

// A surrogate or a value past 0x10FFFF appends nothing and gives false.
bool appendUtf8(std::string& text, char32_t codePoint) {
  if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return false;
  if (codePoint < 0x80) {
    text += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    text += static_cast<char>(0xC0 | (codePoint >> 6));
    text += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    // U+20AC splits into 2, 2 and 0x2C and is written as E2 82 AC.
    text += static_cast<char>(0xE0 | (codePoint >> 12));
    text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (codePoint >> 18));
    text += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
  return true;
}

bool isValidUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint c = decodeAt(text, at);
    if (c.length == 0) return false;
    at += c.length;
  }
  return true;
}

std::string lowercaseString(std::string_view text) { return mappedCase(text, false); }

std::string uppercaseString(std::string_view text) { return mappedCase(text, true); }

}  // namespace foundation
