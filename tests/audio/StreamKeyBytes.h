#pragma once
// The stream key set's values decoded by the tests themselves, not by the program's decoder.

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace quellora::testing {

// Bytes of base64 `text`, padded or not; empty when it is not base64.
inline std::vector<std::uint8_t> base64Bytes(std::string text) {
  while (text.size() % 4 != 0) text += '=';
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3);
  const int length = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  if (length < 0) return {};
  bytes.resize(static_cast<std::size_t>(length) - std::count(text.begin(), text.end(), '='));
  return bytes;
}

}  // namespace quellora::testing
