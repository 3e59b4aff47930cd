#pragma once
// Readings of text with the platform's rules (numbers and flags at the start of a text, trimming,
// prefixes, letter case). Text is UTF-8; none of these ever fails: unreadable text reads as 0 / false.

#include <cstdint>
#include <string>
#include <string_view>

namespace foundation {

// Leading whitespace, an optional sign, then digits; clamped to the type's range; 0 when no digit.
std::int32_t intValue(std::string_view text);
std::int64_t longLongValue(std::string_view text);
// As longLongValue, for unsigned 64-bit numbers: a negative number wraps as two's complement.
std::uint64_t unsignedLongLongValue(std::string_view text);
// The leading decimal number (sign, digits, fraction, exponent) after whitespace; 0 when none.
double doubleValue(std::string_view text);
// After whitespace, an optional sign and any zeros: true when Y, y, T, t or a digit 1-9 follows.
bool boolValue(std::string_view text);

// Without leading and trailing white space, line ends included (ASCII and Unicode spaces).
std::string trimWhitespaceAndNewlines(std::string_view text);
// Without leading and trailing spaces and tabs only.
std::string trimWhitespace(std::string_view text);

bool hasPrefix(std::string_view text, std::string_view prefix);

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view text);

// `text` with every byte that starts no valid UTF-8 sequence replaced by U+FFFD.
std::string validUtf8(std::string_view text);

// Appends the UTF-8 form of `codePoint`; false (nothing appended) for a surrogate or a value
// past U+10FFFF.
bool appendUtf8(std::string& text, char32_t codePoint);

// Letter case of ASCII and of the other letters with a one-to-one case mapping; bytes that are not
// valid UTF-8 are kept as they are.
std::string lowercaseString(std::string_view text);
std::string uppercaseString(std::string_view text);

}  // namespace foundation
