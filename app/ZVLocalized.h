#pragma once
// User-visible texts in the user's language, through the main bundle's string table. A key
// without an entry comes back unchanged.

#include <string>
#include <string_view>

#include "foundation/Bundle.h"
#include "foundation/Format.h"

namespace quellora {

class ZVLocalized {
 public:
  static std::string stringWithKey(std::string_view key) { return foundation::Bundle::main().localizedString(key); }

  // The table's text for `formatKey` used as a format; translations may reorder the arguments
  // with positional placeholders ("%1$@").
  template <typename... Args>
  static std::string stringWithFormat(std::string_view formatKey, const Args&... args) {
    return foundation::format(stringWithKey(formatKey), args...);
  }
};

}  // namespace quellora
