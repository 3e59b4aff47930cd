// Property lists (XML and binary) and JSON, as read from bundles, settings and the remote side.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/Value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto value = foundation::Value::fromPropertyList(bytes)) {
    // What was read can be written again in both forms.
    for (auto format : {foundation::Value::PropertyListFormat::Binary, foundation::Value::PropertyListFormat::Xml}) {
      if (auto written = value->toPropertyList(format)) (void)foundation::Value::fromPropertyList(*written);
    }
    (void)value->description();
  }
  if (auto value = foundation::Value::fromJson(bytes)) (void)value->toJson();
  return 0;
}
