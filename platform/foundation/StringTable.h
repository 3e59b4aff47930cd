#pragma once
// One string table (a ".strings" file): "key" = "value"; pairs with /* */ and // comments,
// escapes \" \\ \n \t \r \uXXXX, a lone "key"; standing for "key" = "key";, in UTF-8 or in UTF-16
// with a byte-order mark. Immutable once parsed, so it may be read from any thread.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Value.h"

namespace foundation {

class StringTable {
 public:
  StringTable() = default;

  // None, with the line and the reason in `error`, when the text is not a well-formed table.
  static std::optional<StringTable> parse(std::string_view bytes, std::string* error = nullptr);
  static std::optional<StringTable> parse(const Data& bytes, std::string* error = nullptr);

  // The text for `key`, or nullptr when the table has no entry.
  const std::string* find(std::string_view key) const;
  std::size_t size() const { return _entries.size(); }

 private:
  std::map<std::string, std::string, std::less<>> _entries;
};

}  // namespace foundation
