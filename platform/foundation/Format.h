#pragma once
// Formatting with the platform's placeholders: %@ (an object's description), positional %1$@ / %2$@,
// %d %i %u %ld %lu %lld %llu %hu %x %X %llX with flags, width and precision (%010u, %016llX, %02x),
// %f %g %e, %s (C string), %c, %p and %%. Arguments are captured with their types, so a mismatch
// can never read the wrong thing: a placeholder whose argument is missing or of an unusable type
// comes out as a marked text such as "%!d(missing)" or "%!d(string)".

#include <concepts>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace foundation {

class Value;

template <typename T>
concept Describable = requires(const T& object) {
  { object.description() } -> std::convertible_to<std::string>;
};

class FormatArgument {
 public:
  struct Text {  // %s and %@ of a string
    std::string text;
  };
  struct Object {  // %@ of anything else: its description
    std::string description;
  };
  struct Nil {};  // %@ of a null object: "(null)"

  FormatArgument(bool v) : _value(static_cast<std::int64_t>(v)) {}
  FormatArgument(char v) : _value(static_cast<std::int64_t>(v)) {}
  FormatArgument(signed char v) : _value(static_cast<std::int64_t>(v)) {}
  FormatArgument(short v) : _value(static_cast<std::int64_t>(v)) {}
  FormatArgument(int v) : _value(static_cast<std::int64_t>(v)) {}
  FormatArgument(long v) : _value(static_cast<std::int64_t>(v)) {}
  FormatArgument(long long v) : _value(static_cast<std::int64_t>(v)) {}
  FormatArgument(unsigned char v) : _value(static_cast<std::uint64_t>(v)) {}
  FormatArgument(unsigned short v) : _value(static_cast<std::uint64_t>(v)) {}
  FormatArgument(unsigned v) : _value(static_cast<std::uint64_t>(v)) {}
  FormatArgument(unsigned long v) : _value(static_cast<std::uint64_t>(v)) {}
  FormatArgument(unsigned long long v) : _value(static_cast<std::uint64_t>(v)) {}
  FormatArgument(float v) : _value(static_cast<double>(v)) {}
  FormatArgument(double v) : _value(v) {}
  FormatArgument(const char* v) : _value(v ? FormatValue(Text{v}) : FormatValue(Nil{})) {}
  FormatArgument(const std::string& v) : _value(Text{v}) {}
  FormatArgument(std::string_view v) : _value(Text{std::string(v)}) {}
  FormatArgument(const void* v) : _value(v) {}
  FormatArgument(std::nullptr_t) : _value(Nil{}) {}
  FormatArgument(const Value& v);
  template <Describable T>
  FormatArgument(const T& object) : _value(Object{object.description()}) {}
  template <Describable T>
  FormatArgument(const std::shared_ptr<T>& object)
      : _value(object ? FormatValue(Object{object->description()}) : FormatValue(Nil{})) {}
  template <Describable T>
  FormatArgument(const T* object)
      : _value(object ? FormatValue(Object{object->description()}) : FormatValue(Nil{})) {}

  using FormatValue = std::variant<std::int64_t, std::uint64_t, double, Text, Object, Nil, const void*>;
  const FormatValue& value() const { return _value; }

 private:
  FormatValue _value;
};

// The formatted text. `arguments` are taken in order, or by position where the format says "%2$@".
std::string formatList(std::string_view format, std::span<const FormatArgument> arguments);

template <typename... Args>
std::string format(std::string_view formatText, const Args&... args) {
  const FormatArgument arguments[sizeof...(Args) + 1] = {FormatArgument(args)..., FormatArgument(nullptr)};
  return formatList(formatText, std::span<const FormatArgument>(arguments, sizeof...(Args)));
}

}  // namespace foundation
