/*
 * Expands a printf-style format string over arguments that carry their own types. formatList
 * copies literal text and hands each '%' to parsePlaceholder, then resolves '*' counts, picks the
 * argument and calls formatted. That function checks the stored type against the conversion's
 * category before numbers go to snprintf through printed and texts go through padded. Anything
 * that cannot be formatted becomes a marked text in the output, so one bad placeholder does not
 * stop the rest, except a format that ends inside a placeholder.
 */
#include "Format.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "Value.h"

namespace foundation {
namespace {

// One placeholder as written: %[position$][flags][width][.precision][length]conversion.
struct Placeholder {
  std::size_t position = 0;  // 1-based; 0 when the placeholder takes the next argument
  std::string flags;
  // Empty means that no width was written, which differs from a width of 0; for '*' it stays empty
  // until formatList fetches the count.
  std::optional<int> width;
  bool widthFromArgument = false;
  std::optional<int> precision;
  bool precisionFromArgument = false;
  std::string length;  // "", "hh", "h", "l", "ll", "q", "j", "z", "t", "L"
  char conversion = 0;
};

// Groups the conversions by the kind of stored argument they accept, so formatted needs one type
// check per group.
enum class Category { SignedInteger, UnsignedInteger, Character, Real, CString, Object, Pointer, Unknown };

Category categoryOf(char conversion) {
  switch (conversion) {
    case 'd': case 'i':
      return Category::SignedInteger;
    case 'u': case 'o': case 'x': case 'X':
      return Category::UnsignedInteger;
    case 'c':
      return Category::Character;
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
      return Category::Real;
    case 's':
      return Category::CString;
    case '@':
      return Category::Object;
    case 'p':
      return Category::Pointer;
    default:
      return Category::Unknown;
  }
}

// The case numbers are the positions of the alternatives in FormatArgument::FormatValue, so
// reordering that variant means reordering these too.
const char* typeName(const FormatArgument::FormatValue& value) {
  switch (value.index()) {
    case 0: return "int";
    case 1: return "unsigned";
    case 2: return "double";
    case 3: return "string";
    case 4: return "object";
    case 5: return "nil";
    default: return "pointer";
  }
}

// A conversion of 0 leaves the letter out: marked('d', "string") gives "%!d(string)", while
// marked(0, "incomplete") gives "%!(incomplete)".
std::string marked(char conversion, std::string_view why) {
  std::string text = "%!";
  if (conversion) text += conversion;
  text += '(';
  text += why;
  text += ')';
  return text;
}

// Reads a decimal number at `at`; none when no digit is there.
std::optional<int> readNumber(std::string_view format, std::size_t& at) {
  if (at >= format.size() || format[at] < '0' || format[at] > '9') return std::nullopt;
  long value = 0;
  while (at < format.size() && format[at] >= '0' && format[at] <= '9') {
    // Capping at every digit, not once at the end, keeps the product from overflowing however many
    // digits follow; they are still consumed, so parsing resumes after the number.
    value = std::min(value * 10 + (format[at] - '0'), 1L << 20);  // widths beyond this are nonsense
    ++at;
  }
  return static_cast<int>(value);
}

// Parses the placeholder whose '%' is at `at - 1`; `at` ends after it. False when the format ends
// before the conversion character.
bool parsePlaceholder(std::string_view format, std::size_t& at, Placeholder& placeholder) {
  const std::size_t start = at;
  // Digits here may be a position or already the flags and width; only a following '$' tells. For
  // "%08d" the 8 is read, no '$' follows, and the rewind below lets '0' be seen as a flag and 8 as
  // the width.
  if (const auto number = readNumber(format, at); number && at < format.size() && format[at] == '$') {
    // "%0$" names no argument: it comes out as missing.
    placeholder.position = *number ? static_cast<std::size_t>(*number) : SIZE_MAX;
    ++at;
  } else {
    at = start;
  }
  while (at < format.size() && std::string_view("-+ #0'").find(format[at]) != std::string_view::npos) {
    // The grouping flag is accepted but dropped, so it never reaches snprintf.
    if (format[at] != '\'') placeholder.flags += format[at];
    ++at;
  }
  if (at < format.size() && format[at] == '*') {
    placeholder.widthFromArgument = true;
    ++at;
  } else {
    placeholder.width = readNumber(format, at);
  }
  if (at < format.size() && format[at] == '.') {
    ++at;
    if (at < format.size() && format[at] == '*') {
      placeholder.precisionFromArgument = true;
      ++at;
    } else {
      // A '.' without digits means precision 0, as in C: "%.f" prints no decimals.
      placeholder.precision = readNumber(format, at).value_or(0);
    }
  }
  while (at < format.size() && std::string_view("hlqjztL").find(format[at]) != std::string_view::npos) {
    placeholder.length += format[at++];
  }
  if (at >= format.size()) return false;
  placeholder.conversion = format[at++];
  return true;
}

// The integer an integer conversion reads, cast by its length modifier the way a C vararg would be
// read: no modifier is a 32-bit int, h 16 bits, hh 8 bits, l and longer 64 bits.
std::int64_t signedByLength(std::uint64_t bits, const std::string& length) {
  if (length == "hh") return static_cast<signed char>(bits);
  if (length == "h") return static_cast<short>(bits);
  if (length.empty()) return static_cast<std::int32_t>(bits);
  return static_cast<std::int64_t>(bits);
}

// The unsigned twin: a stored -1 arrives as 64 one bits and gives 255 for "hh" and 4294967295
// without a modifier.
std::uint64_t unsignedByLength(std::uint64_t bits, const std::string& length) {
  if (length == "hh") return static_cast<unsigned char>(bits);
  if (length == "h") return static_cast<unsigned short>(bits);
  if (length.empty()) return static_cast<std::uint32_t>(bits);
  return bits;
}

// printf of one number; the directive is rebuilt from parsed parts, so it is always well formed.
template <typename Number>
std::string printed(const Placeholder& placeholder, const char* length, Number number) {
  std::string directive = "%" + placeholder.flags;
  if (placeholder.width) directive += std::to_string(*placeholder.width);
  if (placeholder.precision) directive += "." + std::to_string(*placeholder.precision);
  directive += length;
  directive += placeholder.conversion;
  // The first call only measures; the second writes into a string of exactly that size, its
  // terminating NUL landing on the string's own.
  const int size = std::snprintf(nullptr, 0, directive.c_str(), number);
  if (size <= 0) return {};
  std::string text(static_cast<std::size_t>(size), '\0');
  std::snprintf(text.data(), text.size() + 1, directive.c_str(), number);
  return text;
}

// Code points in UTF-8 text, and the byte length of its first `count` code points.
std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx; counting all other bytes counts code points.
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

std::size_t prefixBytes(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size(); ++at) {
    // Stops at the first byte of the code point after the wanted ones. For "aéb" and a count of 2
    // it stops at 'b', giving 3 bytes; a shorter text is returned whole.
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && seen++ == count) break;
  }
  return at;
}

// Text under width and precision: precision keeps that many characters (never half of one), width
// pads with spaces, on the right for the '-' flag.
std::string padded(const Placeholder& placeholder, std::string_view text) {
  if (placeholder.precision) text = text.substr(0, prefixBytes(text, static_cast<std::size_t>(*placeholder.precision)));
  std::string out(text);
  const std::size_t characters = characterCount(text);
  if (placeholder.width && characters < static_cast<std::size_t>(*placeholder.width)) {
    const std::string fill(static_cast<std::size_t>(*placeholder.width) - characters, ' ');
    out = placeholder.flags.find('-') != std::string::npos ? out + fill : fill + out;
  }
  return out;
}

std::string formatted(const Placeholder& placeholder, const FormatArgument::FormatValue& value) {
  const char conversion = placeholder.conversion;
  const auto wrongType = [&] { return marked(conversion, typeName(value)); };
  const auto* asSigned = std::get_if<std::int64_t>(&value);
  const auto* asUnsigned = std::get_if<std::uint64_t>(&value);
  const bool isInteger = asSigned || asUnsigned;
  // Both integer alternatives are reduced to the same 64 bits, so %d accepts an unsigned argument
  // and %u a signed one; the conversion alone decides how they are read.
  const std::uint64_t bits = asSigned ? static_cast<std::uint64_t>(*asSigned) : asUnsigned ? *asUnsigned : 0;

  switch (categoryOf(conversion)) {
    case Category::SignedInteger:
      if (!isInteger) return wrongType();
      return printed(placeholder, "ll", static_cast<long long>(signedByLength(bits, placeholder.length)));
    case Category::UnsignedInteger:
      if (!isInteger) return wrongType();
      return printed(placeholder, "ll", static_cast<unsigned long long>(unsignedByLength(bits, placeholder.length)));
    case Category::Character:
      if (!isInteger) return wrongType();
      return printed(placeholder, "", static_cast<int>(static_cast<unsigned char>(bits)));
    case Category::Real:
      if (const auto* real = std::get_if<double>(&value)) return printed(placeholder, "", *real);
      return wrongType();
    // Unlike %@, %s refuses an Object, which comes out as "%!s(object)".
    case Category::CString:
      if (const auto* text = std::get_if<FormatArgument::Text>(&value)) return padded(placeholder, text->text);
      if (std::holds_alternative<FormatArgument::Nil>(value)) return padded(placeholder, "(null)");
      return wrongType();
    case Category::Object:
      if (const auto* text = std::get_if<FormatArgument::Text>(&value)) return padded(placeholder, text->text);
      if (const auto* object = std::get_if<FormatArgument::Object>(&value)) return padded(placeholder, object->description);
      if (std::holds_alternative<FormatArgument::Nil>(value)) return padded(placeholder, "(null)");
      return wrongType();
    case Category::Pointer: {
      const void* const* pointer = std::get_if<const void*>(&value);
      // A null argument is stored as Nil rather than as a pointer, so %p accepts it too and prints
      // "0x0".
      if (!pointer && !std::holds_alternative<FormatArgument::Nil>(value)) return wrongType();
      // Room for "0x", the 16 hex digits of a 64-bit value and the NUL.
      char text[2 + 16 + 1];
      std::snprintf(text, sizeof text, "0x%llx",
                    static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pointer ? *pointer : nullptr)));
      return padded(placeholder, text);
    }
    case Category::Unknown:
      break;
  }
  return marked(conversion, "unknown");
}

}  // namespace

// A string Value becomes Text, so it works with %s as well as %@. Other values keep only their
// description, so even a numeric Value under %d is marked as a wrong type.
FormatArgument::FormatArgument(const Value& v)
    : _value(v.isNone()     ? FormatValue(Nil{})
             : v.string() ? FormatValue(Text{*v.string()})
                          : FormatValue(Object{v.description()})) {}

std::string formatList(std::string_view format, std::span<const FormatArgument> arguments) {
  std::string out;
  out.reserve(format.size() + 16 * arguments.size());
  std::size_t nextArgument = 0;  // plain placeholders take the arguments in order
  // The argument at 1-based `position`, or the next one in order for position 0.
  const auto take = [&](std::size_t position) -> const FormatArgument::FormatValue* {
    // An explicit position leaves nextArgument alone: in "%2$@ %@" the second placeholder takes
    // the first argument. A position of SIZE_MAX, from "%0$", falls outside the span and yields
    // null.
    const std::size_t index = position ? position - 1 : nextArgument++;
    return index < arguments.size() ? &arguments[index].value() : nullptr;
  };
  // Fetches a '*' count from the arguments in order; without a '*' it succeeds and leaves the
  // parsed number alone. False means that the argument is missing or not an integer.
  const auto takeCount = [&](std::optional<int>& into, bool& fromArgument) {
    if (!fromArgument) return true;
    const auto* value = take(0);
    if (!value) return false;
    if (const auto* number = std::get_if<std::int64_t>(value)) {
      // The same limit as in readNumber. Negative counts survive for the caller to interpret, and
      // within this range negating one cannot overflow.
      into = static_cast<int>(std::clamp<std::int64_t>(*number, -(1 << 20), 1 << 20));
    } else if (const auto* number = std::get_if<std::uint64_t>(value)) {
      into = static_cast<int>(std::min<std::uint64_t>(*number, 1 << 20));
    } else {
      return false;
    }
    return true;
  };

  for (std::size_t at = 0; at < format.size();) {
    const std::size_t percent = format.find('%', at);
    out.append(format.substr(at, percent == std::string_view::npos ? std::string_view::npos : percent - at));
    if (percent == std::string_view::npos) break;
    at = percent + 1;
    // Only an immediate second '%' is an escape; "%5%" is parsed as a placeholder and marked as
    // unknown.
    if (at < format.size() && format[at] == '%') {
      out += '%';
      ++at;
      continue;
    }
    Placeholder placeholder;
    if (!parsePlaceholder(format, at, placeholder)) {
      out += marked(0, "incomplete");
      break;
    }
    // Checked before any argument is taken, so an unknown conversion uses none up and the next
    // placeholder still gets its own.
    if (categoryOf(placeholder.conversion) == Category::Unknown) {
      out += marked(placeholder.conversion, "unknown");
      continue;
    }
    // Width, then precision, then the value is the order C uses: "%*.*f" with 8, 2 and 3.14159
    // gives "3.14" after four spaces. The || keeps a failed width from also taking the precision's
    // argument.
    if (!takeCount(placeholder.width, placeholder.widthFromArgument) ||
        !takeCount(placeholder.precision, placeholder.precisionFromArgument)) {
      out += marked(placeholder.conversion, "bad width");
      continue;
    }
    // The sign has to go before formatting because padded casts the width to an unsigned type.
    if (placeholder.width && *placeholder.width < 0) {  // a negative '*' width means left-justified
      placeholder.flags += '-';
      placeholder.width = -*placeholder.width;
    }
    // As in C, a negative '*' precision counts as none given.
    if (placeholder.precision && *placeholder.precision < 0) placeholder.precision.reset();
    const FormatArgument::FormatValue* value = take(placeholder.position);
    out += value ? formatted(placeholder, *value) : marked(placeholder.conversion, "missing");
  }
  return out;
}

}  // namespace foundation
