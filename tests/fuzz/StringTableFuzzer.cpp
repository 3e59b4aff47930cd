// ".strings" tables, in UTF-8 or UTF-16, as found in the bundle's language folders.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/StringTable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  if (auto table = foundation::StringTable::parse(std::string_view(reinterpret_cast<const char*>(data), size), &error)) {
    (void)table->find("Quit");
  }
  return 0;
}
