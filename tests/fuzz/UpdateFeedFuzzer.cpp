// The update feed: the XML document, its items and their release notes, and the version order.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "updates/Appcast.h"
#include "updates/VersionComparator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string error;
  if (auto appcast = updates::Appcast::parse(bytes, &error)) {
    const updates::AppcastItem* newest = appcast->newestItem();
    for (const auto& item : appcast->items()) (void)updates::VersionComparator::compare(item.version, newest->version);
  }
  // Version texts from anywhere in the input.
  const std::size_t half = size / 2;
  (void)updates::VersionComparator::compare(bytes.substr(0, half), bytes.substr(half));
  return 0;
}
