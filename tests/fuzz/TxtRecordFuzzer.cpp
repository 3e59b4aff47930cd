// A speaker's TXT record as the network delivers it: length-prefixed "key=value" strings.
#include <cstddef>
#include <cstdint>

#include "bonjour/NetService.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto dictionary = bonjour::NetService::dictionaryFromTXTRecordData(foundation::Data(data, data + size));
  for (const auto& [key, value] : dictionary) (void)(key.size() + value.size());
  return 0;
}
