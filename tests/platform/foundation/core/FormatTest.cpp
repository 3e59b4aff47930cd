/*
 * Checks a printf-like formatter that knows the types of its arguments and returns a string. Each
 * test lists pairs of expected and produced text and passes them to one helper that compares them.
 * The cases go from numbers and their flags to strings, objects and pointers, then to numbered
 * arguments, and end with formats that do not fit their arguments. Such a mismatch leaves a
 * visible marker in the text and the rest is still formatted.
 */
#include "foundation/Format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "foundation/Error.h"
#include "foundation/Value.h"

namespace foundation {
namespace {

// Does not derive from Object: having a description() method is enough for %@.
struct Described {
  std::string description() const { return "<Described>"; }
};

struct Case {
  std::string expected;
  std::string actual;
};

// Uses EXPECT, so one wrong case does not hide the others. A failure is reported at this line and
// not in the table, so the two strings printed have to identify the case.
void expectAll(std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(FormatTest, IntegerPlaceholders) {
  // The length modifier decides how many bits are kept: %hu turns 70000 into 70000 - 65536 = 4464,
  // and %hhd turns 300 into 300 - 256 = 44. A width is a minimum, so a number that already has ten
  // digits gets no zeros under %010lu. Eight-bit integers print as numbers and not as characters,
  // and true and false as 1 and 0.
  expectAll({
      {"[Receiver] Starting audio from buffer 7", format("[Receiver] Starting audio from buffer %d", 7)},
      {"-42 -42", format("%d %i", -42, -42)},
      {"seq=65535;rtptime=4294967296", format("seq=%u;rtptime=%lu", 65535u, 4294967296ul)},
      {"CSeq: 3\r\n", format("CSeq: %ld\r\n", 3L)},
      {"Content-Length: -1\r\n", format("Content-Length: %ld\r\n", -1L)},
      {"port 4464", format("port %hu", 70000)},  // %hu keeps 16 bits
      {"port 5000", format("port %hu", static_cast<unsigned short>(5000))},
      {"0000000042", format("%010u", 42u)},
      {"4294967295", format("%010lu", 4294967295ul)},
      {"0000000007", format("%010lu", 7ul)},
      {"000000001234ABCD", format("%016llX", 0x1234ABCDull)},
      {"FFFFFFFFFFFFFFFF", format("%016llX", std::numeric_limits<std::uint64_t>::max())},
      {"0a ff", format("%02x %02x", static_cast<std::uint8_t>(0x0a), static_cast<std::uint8_t>(0xff))},
      {"7f 1AB 17", format("%x %X %o", 127, 427, 15)},
      {"18446744073709551615 -9223372036854775808",
       format("%llu %lld", std::numeric_limits<unsigned long long>::max(), std::numeric_limits<long long>::min())},
      // Without a length modifier the argument is read as a 32-bit int, as C would read it.
      {"-1 4294967295", format("%d %u", 0xFFFFFFFFu, -1)},
      {"44", format("%hhd", 300)},
      {"1 0", format("%d %d", true, false)},
  });
}

TEST(FormatTest, FlagsWidthAndPrecision) {
  // A negative width given through * means left alignment, as in C. For integers the precision is
  // the least number of digits, so %.5d pads 42 to 00042. For text it counts characters, not
  // bytes: %.2s keeps "h" and the two bytes of "\xc3\xa9", three bytes in all.
  expectAll({
      {"[42   ]", format("[%-5d]", 42)},
      {"[   42]", format("[%5d]", 42)},
      {"+5 -5", format("%+d %+d", 5, -5)},
      {"[ 7]", format("[% d]", 7)},
      {"0x1f", format("%#x", 31)},
      {"[   ab]", format("[%5s]", "ab")},
      {"[ab   ]", format("[%-5@]", "ab")},
      {"h\xc3\xa9", format("%.2s", "h\xc3\xa9llo")},  // never half a character
      {"[   7]", format("[%*d]", 4, 7)},
      {"[7   ]", format("[%*d]", -4, 7)},
      {"3.14", format("%.*f", 2, 3.14159)},
      {"00042", format("%.5d", 42)},
  });
}

TEST(FormatTest, RealPlaceholders) {
  // %g keeps six significant digits and drops trailing zeros, so 1.2f prints as 1.2 although the
  // float is not exactly that number. %f keeps its six decimals even for zero.
  expectAll({
      {"Build: 42", format("Build: %g", 42.0)},
      {"Build: 1.2", format("Build: %g", 1.2f)},
      {"volume: 0.000000\r\n", format("volume: %f\r\n", 0.0)},
      {"volume: -15.500000\r\n", format("volume: %f\r\n", -15.5)},
      {"1.500000e+00 1E+06", format("%e %G", 1.5, 1e6)},
      {"0.5", format("%g", 0.5)},
  });
}

TEST(FormatTest, TextObjectAndPointerPlaceholders) {
  // The same object is passed by value, by shared pointer and by raw pointer, and each form has to
  // print its description.
  const auto shared = std::make_shared<Described>();
  const std::shared_ptr<Described> noObject;
  const Described* noPointer = nullptr;
  const Dictionary entries{{"name", Value("Kitchen")}};
  // A null object, null text and an empty Value all print as (null), but a null pointer under %p
  // prints as 0x0. A dictionary is spread over several lines with four spaces before each entry.
  // %% takes no argument, so in "<%c> <%%s>" the letter s is plain text.
  expectAll({
      {"Starting https://example.com", format("Starting %@", std::string("https://example.com"))},
      {"<Described> <Described> <Described>", format("%@ %@ %@", Described{}, shared, shared.get())},
      {"(null) (null) (null)", format("%@ %@ %@", noObject, noPointer, nullptr)},
      {"text \xe2\x99\xa5 Liked", format("%@ %s", Value("text"), "\xe2\x99\xa5 Liked")},
      {"{\n    name = Kitchen;\n}", format("%@", Value(entries))},
      {"(null)", format("%@", Value())},
      {"(null)", format("%s", static_cast<const char*>(nullptr))},
      {"<x> <%s>", format("<%c> <%%s>", 'x')},
      {"Created local audio device 0x1234", format("Created local audio device %p", reinterpret_cast<const void*>(0x1234))},
      {"0x0", format("%p", static_cast<const void*>(nullptr))},
      {"100%", format("100%%")},
      {"Failed to start remote control server: Error Domain=NSPOSIXErrorDomain Code=48 \"Address in use\"",
       format("Failed to start remote control server: %@", Error{"NSPOSIXErrorDomain", 48, "Address in use", {}})},
  });
}

TEST(FormatTest, PositionalArgumentsFollowTheirNumbers) {
  const char* kFormat = "There was a problem sending audio to the device \"%1$@\": %2$@";
  const char* kSwapped = "%2$@ : l'appareil \"%1$@\"";
  // The number selects the argument, so one can be used twice or out of order. It stands before
  // the flags: %1$04x prints 10 in hexadecimal, padded to 000a.
  expectAll({
      {"There was a problem sending audio to the device \"Kitchen\": timed out",
       format(kFormat, "Kitchen", "timed out")},
      {"timed out : l'appareil \"Kitchen\"", format(kSwapped, "Kitchen", "timed out")},
      {"b a b", format("%2$@ %1$@ %2$@", "a", "b")},
      {"10 000a", format("%1$d %1$04x", 10)},
  });
}

TEST(FormatTest, WrongOrMissingArgumentsAreMarked) {
  // A marker names the conversion and what was wrong, and arguments are not converted to fit, so
  // %f with an int is marked too. Numbering starts at 1, which makes %0$@ as missing as a third
  // argument out of two. An unknown conversion uses up no argument: in "%k %d" the 1 still goes to
  // %d. A width taken from a text is reported as a bad width.
  expectAll({
      {"a %!d(missing) b", format("a %d b")},
      {"1 %!d(missing)", format("%d %d", 1)},
      {"%!d(string)", format("%d", "text")},
      {"%!u(double)", format("%u", 1.5)},
      {"%!f(int)", format("%f", 1)},
      {"%!@(int)", format("%@", 5)},
      {"%!@(double)", format("%@", 2.0)},
      {"%!s(object)", format("%s", Described{})},
      {"%!p(string)", format("%p", "text")},
      {"%!@(missing)", format("%3$@", "a", "b")},
      {"%!@(missing)", format("%0$@", "a")},
      {"%!k(unknown) 1", format("%k %d", 1)},
      {"ends %!(incomplete)", format("ends %", 1)},
      {"ends %!(incomplete)", format("ends %-08l", 1)},
      {"%!d(bad width)", format("%*d", "x", 1)},
  });
}

TEST(FormatTest, ExtraArgumentsAreIgnored) { EXPECT_EQ(format("%d", 1, 2, "three"), "1"); }

}  // namespace
}  // namespace foundation
