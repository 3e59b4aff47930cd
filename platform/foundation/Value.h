#pragma once
// One value type for property lists, JSON, user defaults, notification payloads and dictionaries
// handed between components: string, signed/unsigned integer, real, boolean, data, date, array,
// dictionary, or none.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace foundation {

class Value;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value>;
using Data = std::vector<std::uint8_t>;

// Seconds since 1970-01-01 00:00:00 UTC, with fractions.
struct Date {
  double secondsSince1970 = 0;
  bool operator==(const Date&) const = default;
};

class Value {
 public:
  enum class Type { None, String, Integer, Unsigned, Real, Boolean, Data, Date, Array, Dictionary };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(const char* text) : _storage(std::string(text)) {}
  Value(std::string text) : _storage(std::move(text)) {}
  Value(std::string_view text) : _storage(std::string(text)) {}
  Value(bool flag) : _storage(flag) {}
  Value(int number) : _storage(std::int64_t{number}) {}
  Value(long number) : _storage(std::int64_t{number}) {}
  Value(long long number) : _storage(std::int64_t{number}) {}
  Value(unsigned number) : _storage(std::uint64_t{number}) {}
  Value(unsigned long number) : _storage(std::uint64_t{number}) {}
  Value(unsigned long long number) : _storage(std::uint64_t{number}) {}
  Value(float number) : _storage(double{number}) {}
  Value(double number) : _storage(number) {}
  Value(Data bytes) : _storage(std::move(bytes)) {}
  Value(Date date) : _storage(date) {}
  Value(Array items) : _storage(std::move(items)) {}
  Value(Dictionary entries) : _storage(std::move(entries)) {}

  Type type() const { return static_cast<Type>(_storage.index()); }
  bool isNone() const { return type() == Type::None; }
  bool isString() const { return type() == Type::String; }
  bool isNumber() const;  // integer, unsigned, real or boolean
  bool isBoolean() const { return type() == Type::Boolean; }
  bool isData() const { return type() == Type::Data; }
  bool isDate() const { return type() == Type::Date; }
  bool isArray() const { return type() == Type::Array; }
  bool isDictionary() const { return type() == Type::Dictionary; }

  // Exact access: nullptr when the value holds another type.
  const std::string* string() const { return std::get_if<std::string>(&_storage); }
  const Data* data() const { return std::get_if<Data>(&_storage); }
  const Date* date() const { return std::get_if<Date>(&_storage); }
  const Array* array() const { return std::get_if<Array>(&_storage); }
  Array* array() { return std::get_if<Array>(&_storage); }
  const Dictionary* dictionary() const { return std::get_if<Dictionary>(&_storage); }
  Dictionary* dictionary() { return std::get_if<Dictionary>(&_storage); }

  // Readings with the platform's conversion rules. Numbers convert among themselves; strings are
  // read as text is read (see StringReading.h: leading blanks, sign, digits; the flag rule for
  // booleans); anything else reads as 0 / false.
  bool boolValue() const;
  std::int32_t intValue() const;        // clamped to 32 bits
  std::int64_t integerValue() const;
  std::uint64_t unsignedValue() const;
  double doubleValue() const;
  float floatValue() const { return static_cast<float>(doubleValue()); }
  // The text of a string, or the decimal text of a number; none for other types.
  std::optional<std::string> stringValue() const;

  // Dictionary lookup; a none value when this is not a dictionary or the key is absent.
  const Value& operator[](std::string_view key) const;

  // The platform's description text, as "%@" shows it.
  std::string description() const;

  bool operator==(const Value& other) const;

  // Property lists: XML or binary on read (detected), chosen on write. Read failures give none.
  static std::optional<Value> fromPropertyList(const Data& bytes, std::string* error = nullptr);
  static std::optional<Value> fromPropertyList(std::string_view bytes, std::string* error = nullptr);
  enum class PropertyListFormat { Xml, Binary };
  std::optional<Data> toPropertyList(PropertyListFormat format, std::string* error = nullptr) const;

  // Compact JSON. Data and dates have no JSON form: writing them fails with an error.
  static std::optional<Value> fromJson(std::string_view text, std::string* error = nullptr);
  std::optional<std::string> toJson(std::string* error = nullptr) const;

 private:
  std::variant<std::monostate, std::string, std::int64_t, std::uint64_t, double, bool, Data, Date, Array,
               Dictionary>
      _storage;
};

}  // namespace foundation
