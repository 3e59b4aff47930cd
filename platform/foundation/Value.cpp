/*
 * Converts a dynamically typed Value between its forms: scalar readings, a readable description,
 * JSON through nlohmann::json and property lists through libplist. Each format has a pair of
 * recursive functions, one building the library's tree from a Value and one building a Value from
 * that tree; the public methods at the end add parsing, writing and ownership around them. Failed
 * conversions come back as an empty result with a text in the optional `error`, and a tree that
 * fails anywhere is dropped whole. Binary property lists have their dictionary keys checked before
 * libplist sees them.
 */
#include "Value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>

#include <nlohmann/json.hpp>
#include <plist/plist.h>

#include "StringReading.h"

namespace foundation {
namespace {

// Seconds from 1970-01-01 to 2001-01-01, the epoch of property-list dates.
constexpr double kPropertyListEpochSince1970 = 978307200.0;

void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

template <typename Target>
Target clampedFromDouble(double number) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(number)) return 0;
  if (number <= static_cast<double>(std::numeric_limits<Target>::min())) return std::numeric_limits<Target>::min();
  // The int64 maximum rounds up to 2^63 as a double, so >= also catches 2^63 itself, which the
  // cast could not represent. Numbers in range are cut toward zero: 3.9 gives 3 and -3.9 gives -3.
  if (number >= static_cast<double>(std::numeric_limits<Target>::max())) return std::numeric_limits<Target>::max();
  return static_cast<Target>(number);
}

// Shortest text that reads back as the same double ("42", "0.1", "1e+20").
std::string realText(double number) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  // to_chars writes no terminating NUL, so the end comes from result.ptr.
  return std::string(buffer, result.ptr);
}

// ---- description ----

// Strings inside arrays and dictionaries are shown bare only when they are plain words.
bool needsQuotes(std::string_view text) {
  if (text.empty()) return true;
  for (char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '$' || c == '.' || c == '/' || c == ':';
    // The bytes of non-ASCII characters are not plain, so such words are quoted, but their bytes
    // are copied unchanged.
    if (!plain) return true;
  }
  return false;
}

std::string quotedIfNeeded(std::string_view text) {
  if (!needsQuotes(text)) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

std::string dataDescription(const Data& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  const auto appendRange = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      // Groups follow the absolute index, not the range: for 30 bytes the tail starts at 22, so it
      // prints bytes 22-23, then 24-27, then 28-29.
      if (i != from && i % 4 == 0) hex += ' ';
      hex += kHex[bytes[i] >> 4];
      hex += kHex[bytes[i] & 0xF];
    }
  };
  // Up to 24 bytes are shown in full. Longer data shows its first 16 and last 8, which cannot
  // overlap because there are at least 25.
  if (bytes.size() <= 24) {
    appendRange(0, bytes.size());
  } else {
    appendRange(0, 16);
    hex += " ... ";
    appendRange(bytes.size() - 8, bytes.size());
  }
  return "{length = " + std::to_string(bytes.size()) + ", bytes = 0x" + hex + "}";
}

std::string dateDescription(const Date& date) {
  // Rounding down keeps times before 1970 in their own second: -0.5 becomes -1, the last second
  // before the epoch, where a plain cast would give 0.
  const auto seconds = static_cast<std::time_t>(std::floor(date.secondsSince1970));
  std::tm parts{};
  if (!gmtime_r(&seconds, &parts)) return realText(date.secondsSince1970);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d +0000", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

std::string indent(int level) { return std::string(static_cast<std::size_t>(level) * 4, ' '); }

// `level` is the depth of the enclosing bracket and sets the indentation. `nested` is false only
// for the outermost value, whose string comes out as it is and whose none reads "(null)". An array
// of 1 and "a b" prints 1 bare and "a b" in quotes, each on its own line, four spaces in.
std::string describe(const Value& value, int level, bool nested) {
  if (const auto* text = value.string()) return nested ? quotedIfNeeded(*text) : *text;
  if (const auto* items = value.array()) {
    std::string out = "(\n";
    for (std::size_t i = 0; i < items->size(); ++i) {
      out += indent(level + 1) + describe((*items)[i], level + 1, true);
      out += i + 1 < items->size() ? ",\n" : "\n";
    }
    return out + indent(level) + ")";
  }
  if (const auto* entries = value.dictionary()) {
    std::string out = "{\n";
    for (const auto& [key, item] : *entries) {
      out += indent(level + 1) + quotedIfNeeded(key) + " = " + describe(item, level + 1, true) + ";\n";
    }
    return out + indent(level) + "}";
  }
  if (const auto* bytes = value.data()) return dataDescription(*bytes);
  if (const auto* date = value.date()) return dateDescription(*date);
  if (value.isNone()) return nested ? "<null>" : "(null)";
  // Only numbers and booleans get this far, and stringValue() has a text for each of them.
  return *value.stringValue();
}

// ---- JSON ----

using Json = nlohmann::json;

// Text from the network is read here: nesting deeper than any real message is refused rather
// than followed down the stack.
constexpr int kMaxJsonDepth = 512;

// The root has depth 0, so a value inside 512 containers is still converted and one inside 513 is
// refused. Containers are built in locals first, so a refusal leaves `out` unchanged.
bool fromJsonNode(const Json& node, int depth, Value& out) {
  if (depth > kMaxJsonDepth) return false;
  switch (node.type()) {
    case Json::value_t::string:
      out = Value(node.get_ref<const std::string&>());
      return true;
    case Json::value_t::boolean:
      out = Value(node.get<bool>());
      return true;
    case Json::value_t::number_integer:
      out = Value(node.get<std::int64_t>());
      return true;
    case Json::value_t::number_unsigned: {
      const auto number = node.get<std::uint64_t>();
      // The parser marks non-negative integers as unsigned. 42 becomes Integer here, just like
      // -42, and only numbers above 9223372036854775807 stay Unsigned.
      if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        out = Value(static_cast<std::int64_t>(number));
      } else {
        out = Value(number);
      }
      return true;
    }
    case Json::value_t::number_float:
      out = Value(node.get<double>());
      return true;
    case Json::value_t::array: {
      Array items(node.size());
      for (std::size_t i = 0; i < node.size(); ++i) {
        if (!fromJsonNode(node[i], depth + 1, items[i])) return false;
      }
      out = Value(std::move(items));
      return true;
    }
    case Json::value_t::object: {
      Dictionary entries;
      for (const auto& [key, item] : node.items()) {
        if (!fromJsonNode(item, depth + 1, entries[key])) return false;
      }
      out = Value(std::move(entries));
      return true;
    }
    default:
      // JSON null becomes none.
      out = Value();
      return true;
  }
}

bool toJsonNode(const Value& value, Json& node, std::string* error) {
  switch (value.type()) {
    case Value::Type::None:
      node = nullptr;
      return true;
    case Value::Type::String:
      // Checked here because nlohmann::json throws on invalid UTF-8 only later, in dump(), where
      // toJson() does not catch it.
      if (!isValidUtf8(*value.string())) {
        setError(error, "JSON: a string is not valid UTF-8");
        return false;
      }
      node = *value.string();
      return true;
    case Value::Type::Integer:
      node = value.integerValue();
      return true;
    case Value::Type::Unsigned:
      node = value.unsignedValue();
      return true;
    case Value::Type::Real:
      // dump() would write NaN and infinity as null without complaint, so they are refused here.
      if (!std::isfinite(value.doubleValue())) {
        setError(error, "JSON: invalid number value (" + realText(value.doubleValue()) + ")");
        return false;
      }
      node = value.doubleValue();
      return true;
    case Value::Type::Boolean:
      node = value.boolValue();
      return true;
    case Value::Type::Data:
      setError(error, "JSON: data has no JSON form");
      return false;
    case Value::Type::Date:
      setError(error, "JSON: a date has no JSON form");
      return false;
    case Value::Type::Array:
      // Set before the loop so that an empty array is written as [] and not as null.
      node = Json::array();
      for (const auto& item : *value.array()) {
        Json child;
        if (!toJsonNode(item, child, error)) return false;
        node.push_back(std::move(child));
      }
      return true;
    case Value::Type::Dictionary:
      node = Json::object();
      for (const auto& [key, item] : *value.dictionary()) {
        if (!isValidUtf8(key)) {
          setError(error, "JSON: a key is not valid UTF-8");
          return false;
        }
        Json child;
        if (!toJsonNode(item, child, error)) return false;
        node[key] = std::move(child);
      }
      return true;
  }
  return false;
}

// ---- property lists ----

struct PlistFree {
  // Frees the node with everything below it, so a PlistNode may hold only a root or a node not yet
  // added to a parent.
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistNode = std::unique_ptr<void, PlistFree>;

// libplist takes any object as a binary dictionary's key, and then aborts on reading a key that is
// not a string or holds a NUL, so the keys are checked first: every dictionary of the object table
// must name string objects (ASCII or UTF-16) without NUL as its keys. False also for a table that
// points out of bounds.
bool binaryPropertyListKeysAreStrings(std::string_view bytes) {
  constexpr std::size_t kHeader = 8, kTrailer = 32;
  if (bytes.size() < kHeader + kTrailer) return false;
  auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); };
  auto readSized = [&](std::size_t at, std::size_t width, std::uint64_t& value) {
    // Big-endian: the bytes 01 02 give 258. The room is found by subtraction, after `at` is known
    // to be inside, so a huge `at` cannot wrap around.
    if (width == 0 || width > 8 || at > bytes.size() || bytes.size() - at < width) return false;
    value = 0;
    for (std::size_t i = 0; i < width; ++i) value = value << 8 | byte(at + i);
    return true;
  };
  // An object's element count (in its marker, or as the integer object after it) and where its
  // elements begin.
  auto readCount = [&](std::size_t offset, std::uint64_t& count, std::size_t& elements) {
    count = byte(offset) & 0x0F;
    elements = offset + 1;
    // A low half of 15 means that the count follows as an integer object. For DF 10 14 the width
    // is 1 << 0 = 1, the count is 0x14 = 20, and the elements start at offset + 3.
    if (count != 0x0F) return true;
    if (elements >= bytes.size() || (byte(elements) >> 4) != 0x1) return false;
    const std::size_t width = std::size_t{1} << (byte(elements) & 0x0F);
    // The width can come out as large as 1 << 15; readSized() refuses anything above 8.
    if (!readSized(elements + 1, width, count)) return false;
    elements += 1 + width;
    return true;
  };
  // The trailer describes the layout: the widths of table entries and references, the number of
  // objects and the place of the offset table. Objects have to lie between the header and that
  // table.
  const std::size_t trailer = bytes.size() - kTrailer;
  const std::size_t offsetWidth = byte(trailer + 6), referenceWidth = byte(trailer + 7);
  std::uint64_t objectCount = 0, tableOffset = 0;
  if (!readSized(trailer + 8, 8, objectCount) || !readSized(trailer + 24, 8, tableOffset)) return false;
  if (offsetWidth == 0 || offsetWidth > 8 || referenceWidth == 0 || referenceWidth > 8) return false;
  // Dividing the room rather than multiplying the count avoids overflow, and it guarantees that
  // tableOffset + reference * offsetWidth in objectOffset lands inside the table.
  if (tableOffset > trailer || objectCount > (trailer - tableOffset) / offsetWidth) return false;
  auto objectOffset = [&](std::uint64_t reference, std::size_t& offset) {
    std::uint64_t value = 0;
    if (reference >= objectCount || !readSized(tableOffset + reference * offsetWidth, offsetWidth, value)) return false;
    if (value < kHeader || value >= tableOffset) return false;
    offset = static_cast<std::size_t>(value);
    return true;
  };
  auto isKey = [&](std::size_t offset) {
    const std::uint8_t type = byte(offset) >> 4;
    if (type != 0x5 && type != 0x6) return false;
    std::uint64_t length = 0;
    std::size_t text = 0;
    const std::size_t unit = type == 0x5 ? 1 : 2;
    // A string has to end before the table. `length` counts units, so UTF-16 text takes twice as
    // many bytes.
    if (!readCount(offset, length, text) || text > tableOffset || length > (tableOffset - text) / unit) return false;
    for (std::uint64_t i = 0; i < length; ++i) {
      // In UTF-16 a unit is NUL only when both bytes are zero: 00 41 is "A" and passes.
      if (byte(text + i * unit) == 0 && (unit == 1 || byte(text + i * unit + 1) == 0)) return false;
    }
    return true;
  };
  // Goes through the whole table rather than following references from the root, so dictionaries
  // that nothing refers to are checked too and cycles need no care.
  for (std::uint64_t object = 0; object < objectCount; ++object) {
    std::size_t offset = 0;
    if (!objectOffset(object, offset)) return false;
    if ((byte(offset) >> 4) != 0xD) continue;
    std::uint64_t count = 0;
    std::size_t references = 0;
    if (!readCount(offset, count, references)) return false;
    if (references > bytes.size() || count > (bytes.size() - references) / referenceWidth) return false;
    // The key references come first, followed by the value references; only the first `count` are
    // read.
    for (std::uint64_t i = 0; i < count; ++i) {
      std::uint64_t key = 0;
      std::size_t keyOffset = 0;
      if (!readSized(references + i * referenceWidth, referenceWidth, key) || !objectOffset(key, keyOffset) ||
          !isKey(keyOffset)) {
        return false;
      }
    }
  }
  return true;
}

// libplist keeps one integer type and tells signed from unsigned by its stored width, which only
// its parser sets: an integer above the int64 range is made by parsing its own text.
plist_t newBigUnsignedNode(std::uint64_t number) {
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><integer>" +
                          std::to_string(number) + "</integer></plist>";
  plist_t node = nullptr;
  // If parsing fails, `node` stays null, which toPlistNode() reports as an error.
  plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &node);
  return node;
}

// An integer node whose 64 bits have the top bit set is either negative or a big unsigned number;
// libplist's writer knows which.
bool isBigUnsignedNode(plist_t node) {
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(node, &xml, &length);
  // If nothing could be written, the number counts as signed.
  if (!xml) return false;
  const std::string_view text(xml, length);
  const std::size_t open = text.find("<integer>");
  // The character after the nine of "<integer>" decides: -1, whose bits are all set, is written
  // with a minus sign, while 18446744073709551615 is not.
  const bool bigUnsigned = open != std::string_view::npos && open + 9 < text.size() && text[open + 9] != '-';
  plist_to_xml_free(xml);
  return bigUnsigned;
}

// Returns a node the caller must free or add to a parent, or null when the value or anything
// inside it cannot be stored.
plist_t toPlistNode(const Value& value, std::string* error) {
  switch (value.type()) {
    case Value::Type::None:
      setError(error, "property list: none has no property-list form");
      return nullptr;
    case Value::Type::String:
      if (!isValidUtf8(*value.string())) {
        setError(error, "property list: a string is not valid UTF-8");
        return nullptr;
      }
      return plist_new_string(value.string()->c_str());
    case Value::Type::Integer:
      return plist_new_uint(static_cast<std::uint64_t>(value.integerValue()));
    case Value::Type::Unsigned: {
      const std::uint64_t number = value.unsignedValue();
      if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return plist_new_uint(number);
      plist_t node = newBigUnsignedNode(number);
      if (!node) setError(error, "property list: cannot store " + std::to_string(number));
      return node;
    }
    case Value::Type::Real:
      return plist_new_real(value.doubleValue());
    case Value::Type::Boolean:
      return plist_new_bool(value.boolValue() ? 1 : 0);
    case Value::Type::Data: {
      const Data& bytes = *value.data();
      return plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    case Value::Type::Date: {
      const double sinceEpoch = value.date()->secondsSince1970 - kPropertyListEpochSince1970;
      const double seconds = std::floor(sinceEpoch);
      // Written as a negated range test so that NaN, for which both comparisons are false, is
      // refused too. The int32 seconds reach about 68 years to either side of 2001.
      if (!(seconds >= std::numeric_limits<std::int32_t>::min() && seconds <= std::numeric_limits<std::int32_t>::max())) {
        setError(error, "property list: date out of range");
        return nullptr;
      }
      // Because of the floor, the fraction is never negative: -0.25 splits into -1 second and
      // 750000 microseconds. Rounding 0.9999999 gives 1000000, which min() brings back into the
      // same second.
      const auto microseconds = static_cast<std::int32_t>(std::lround((sinceEpoch - seconds) * 1e6));
      return plist_new_date(static_cast<std::int32_t>(seconds), std::min(microseconds, 999999));
    }
    case Value::Type::Array: {
      PlistNode node(plist_new_array());
      for (const auto& item : *value.array()) {
        plist_t child = toPlistNode(item, error);
        // Returning here frees the array and the children already appended, because `node` still
        // owns them.
        if (!child) return nullptr;
        // The array takes over the child, which must not be freed separately.
        plist_array_append_item(node.get(), child);
      }
      return node.release();
    }
    case Value::Type::Dictionary: {
      PlistNode node(plist_new_dict());
      for (const auto& [key, item] : *value.dictionary()) {
        if (!isValidUtf8(key)) {
          setError(error, "property list: a key is not valid UTF-8");
          return nullptr;
        }
        plist_t child = toPlistNode(item, error);
        if (!child) return nullptr;
        plist_dict_set_item(node.get(), key.c_str(), child);
      }
      return node.release();
    }
  }
  return nullptr;
}

Value fromPlistNode(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
      std::uint64_t length = 0;
      // Points into the node and is not freed here; the text is copied out with its length.
      const char* text = plist_get_string_ptr(node, &length);
      return text ? Value(std::string(text, length)) : Value(std::string());
    }
    case PLIST_BOOLEAN: {
      std::uint8_t flag = 0;
      plist_get_bool_val(node, &flag);
      return Value(flag != 0);
    }
    case PLIST_UINT: {
      std::uint64_t bits = 0;
      plist_get_uint_val(node, &bits);
      // Only numbers with the top bit set are ambiguous, so the costly round trip through XML is
      // made just for them.
      if (bits > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) && isBigUnsignedNode(node)) {
        return Value(bits);
      }
      return Value(static_cast<std::int64_t>(bits));
    }
    case PLIST_UID: {
      std::uint64_t number = 0;
      plist_get_uid_val(node, &number);
      return Value(number);
    }
    case PLIST_REAL: {
      double number = 0;
      plist_get_real_val(node, &number);
      return Value(number);
    }
    case PLIST_DATA: {
      std::uint64_t length = 0;
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(plist_get_data_ptr(node, &length));
      return Value(bytes ? Data(bytes, bytes + length) : Data());
    }
    case PLIST_DATE: {
      std::int32_t seconds = 0;
      std::int32_t microseconds = 0;
      plist_get_date_val(node, &seconds, &microseconds);
      // Reverses the split in toPlistNode(): -1 second and 750000 microseconds give -0.25, which
      // becomes 978307199.75 counted from 1970.
      return Value(Date{seconds + microseconds / 1e6 + kPropertyListEpochSince1970});
    }
    case PLIST_ARRAY: {
      Array items;
      const std::uint32_t count = plist_array_get_size(node);
      items.reserve(count);
      for (std::uint32_t i = 0; i < count; ++i) items.push_back(fromPlistNode(plist_array_get_item(node, i)));
      return Value(std::move(items));
    }
    case PLIST_DICT: {
      Dictionary entries;
      plist_dict_iter iterator = nullptr;
      plist_dict_new_iter(node, &iterator);
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, iterator, &key, &item);
        // A null key marks the end. Each key is a fresh copy that has to be freed here, as does
        // the iterator, while the item stays with the dictionary.
        if (!key) break;
        entries.insert_or_assign(std::string(key), fromPlistNode(item));
        std::free(key);
      }
      std::free(iterator);
      return Value(std::move(entries));
    }
    default:
      // Node types without a case above become none rather than an error.
      return Value();
  }
}

}  // namespace

bool Value::isNumber() const {
  const Type kind = type();
  // Booleans count as numbers here, though operator== does not treat them so: true and 1 are not
  // equal.
  return kind == Type::Integer || kind == Type::Unsigned || kind == Type::Real || kind == Type::Boolean;
}

bool Value::boolValue() const {
  switch (type()) {
    case Type::Boolean: return std::get<bool>(_storage);
    case Type::Integer: return std::get<std::int64_t>(_storage) != 0;
    case Type::Unsigned: return std::get<std::uint64_t>(_storage) != 0;
    case Type::Real: return std::get<double>(_storage) != 0;
    // The namespace is spelled out because the member function of the same name would hide the
    // free one.
    case Type::String: return foundation::boolValue(std::get<std::string>(_storage));
    default: return false;
  }
}

std::int32_t Value::intValue() const {
  switch (type()) {
    case Type::Real:
      return clampedFromDouble<std::int32_t>(std::get<double>(_storage));
    case Type::String:
      return foundation::intValue(std::get<std::string>(_storage));
    default: {
      const std::int64_t number = integerValue();
      // 3000000000 gives 2147483647 rather than wrapping to a negative number.
      return static_cast<std::int32_t>(std::clamp<std::int64_t>(number, std::numeric_limits<std::int32_t>::min(),
                                                                std::numeric_limits<std::int32_t>::max()));
    }
  }
}

std::int64_t Value::integerValue() const {
  switch (type()) {
    case Type::Boolean: return std::get<bool>(_storage) ? 1 : 0;
    case Type::Integer: return std::get<std::int64_t>(_storage);
    case Type::Unsigned: {
      const std::uint64_t number = std::get<std::uint64_t>(_storage);
      return number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 ? std::numeric_limits<std::int64_t>::max()
                 : static_cast<std::int64_t>(number);
    }
    case Type::Real: return clampedFromDouble<std::int64_t>(std::get<double>(_storage));
    case Type::String: return longLongValue(std::get<std::string>(_storage));
    default: return 0;
  }
}

std::uint64_t Value::unsignedValue() const {
  switch (type()) {
    case Type::Unsigned: return std::get<std::uint64_t>(_storage);
    // Negative numbers wrap, as the platform's unsigned readings do.
    case Type::Integer: return static_cast<std::uint64_t>(std::get<std::int64_t>(_storage));
    case Type::Real: {
      const double number = std::get<double>(_storage);
      // A negative real goes through int64, so -1.0 gives 18446744073709551615 just as Integer -1
      // does. NaN is not below 0 and gives 0 in the other branch.
      return number < 0 ? static_cast<std::uint64_t>(clampedFromDouble<std::int64_t>(number))
                        : clampedFromDouble<std::uint64_t>(number);
    }
    case Type::String: return unsignedLongLongValue(std::get<std::string>(_storage));
    case Type::Boolean: return std::get<bool>(_storage) ? 1 : 0;
    default: return 0;
  }
}

double Value::doubleValue() const {
  switch (type()) {
    case Type::Boolean: return std::get<bool>(_storage) ? 1 : 0;
    case Type::Integer: return static_cast<double>(std::get<std::int64_t>(_storage));
    case Type::Unsigned: return static_cast<double>(std::get<std::uint64_t>(_storage));
    case Type::Real: return std::get<double>(_storage);
    case Type::String: return foundation::doubleValue(std::get<std::string>(_storage));
    default: return 0;
  }
}

std::optional<std::string> Value::stringValue() const {
  switch (type()) {
    case Type::String: return std::get<std::string>(_storage);
    case Type::Boolean: return std::string(std::get<bool>(_storage) ? "1" : "0");
    case Type::Integer: return std::to_string(std::get<std::int64_t>(_storage));
    case Type::Unsigned: return std::to_string(std::get<std::uint64_t>(_storage));
    case Type::Real: return realText(std::get<double>(_storage));
    default: return std::nullopt;
  }
}

// A missing key, or a value that is no dictionary, gives a reference to one shared none, so
// value["a"]["b"] can be chained without checks. A reference into the dictionary holds only while
// this value is unchanged.
const Value& Value::operator[](std::string_view key) const {
  static const Value kNone;
  const Dictionary* entries = dictionary();
  if (!entries) return kNone;
  const auto found = entries->find(std::string(key));
  return found == entries->end() ? kNone : found->second;
}

std::string Value::description() const { return describe(*this, 0, false); }

bool Value::operator==(const Value& other) const {
  const Type kind = type();
  const Type otherKind = other.type();
  const auto isArithmetic = [](Type t) { return t == Type::Integer || t == Type::Unsigned || t == Type::Real; };
  if (kind != otherKind && isArithmetic(kind) && isArithmetic(otherKind)) {
    // long double holds every int64, uint64 and double exactly, so this compares exact values.
    const auto exact = [](const Value& v) -> long double {
      if (const auto* n = std::get_if<std::int64_t>(&v._storage)) return static_cast<long double>(*n);
      if (const auto* n = std::get_if<std::uint64_t>(&v._storage)) return static_cast<long double>(*n);
      return static_cast<long double>(std::get<double>(v._storage));
    };
    return exact(*this) == exact(other);
  }
  return _storage == other._storage;
}

std::optional<Value> Value::fromPropertyList(const Data& bytes, std::string* error) {
  return fromPropertyList(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), error);
}

std::optional<Value> Value::fromPropertyList(std::string_view bytes, std::string* error) {
  // The length is passed to libplist as 32 bits, so the cast below would cut that of a larger
  // input.
  if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    setError(error, bytes.empty() ? "property list: no data" : "property list: too large");
    return std::nullopt;
  }
  if (bytes.substr(0, 6) == "bplist" && !binaryPropertyListKeysAreStrings(bytes)) {
    setError(error, "property list: a dictionary key is not a string");
    return std::nullopt;
  }
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  if (!root) {
    setError(error, "property list: not a valid XML or binary property list");
    return std::nullopt;
  }
  // Frees the libplist tree on return; fromPlistNode() has copied everything out by then.
  PlistNode owner(root);
  return fromPlistNode(root);
}

std::optional<Data> Value::toPropertyList(PropertyListFormat format, std::string* error) const {
  PlistNode root(toPlistNode(*this, error));
  if (!root) return std::nullopt;
  char* bytes = nullptr;
  std::uint32_t length = 0;
  if (format == PropertyListFormat::Xml) {
    plist_to_xml(root.get(), &bytes, &length);
  } else {
    plist_to_bin(root.get(), &bytes, &length);
  }
  if (!bytes || length == 0) {
    setError(error, "property list: the writer failed");
    if (bytes) format == PropertyListFormat::Xml ? plist_to_xml_free(bytes) : plist_to_bin_free(bytes);
    return std::nullopt;
  }
  // Copied out because the buffer belongs to libplist and goes back to the free function that
  // matches the writer.
  Data out(reinterpret_cast<const std::uint8_t*>(bytes), reinterpret_cast<const std::uint8_t*>(bytes) + length);
  format == PropertyListFormat::Xml ? plist_to_xml_free(bytes) : plist_to_bin_free(bytes);
  return out;
}

std::optional<Value> Value::fromJson(std::string_view text, std::string* error) {
  Json node;
  try {
    // Malformed text is reported by an exception, which is turned into the empty result here.
    node = Json::parse(text.begin(), text.end());
  } catch (const Json::exception& failure) {
    setError(error, failure.what());
    return std::nullopt;
  }
  Value value;
  if (!fromJsonNode(node, 0, value)) {
    setError(error, "JSON: nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    return std::nullopt;
  }
  return value;
}

std::optional<std::string> Value::toJson(std::string* error) const {
  Json node;
  if (!toJsonNode(*this, node, error)) return std::nullopt;
  // Gives compact text without line breaks. toJsonNode() has already checked strings and keys as
  // UTF-8, so dump() does not throw over them.
  return node.dump();
}

}  // namespace foundation
