/*
 * Maps each character through a table built at compile time, gathers the 6-bit values in groups of
 * four and writes every full group as three bytes. What is left at the end is flushed as a shorter
 * group.
 */
#include "app/Base64.h"

#include <array>
#include <cstdlib>
#include <cstring>

namespace quellora {
namespace {

constexpr std::uint8_t kSkip = 0xff;

constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kSkip);
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}

constexpr std::array<std::uint8_t, 256> kDecodeTable = makeDecodeTable();

}  // namespace

std::uint8_t* Base64DecodeBytes(const char* text, std::size_t length, std::size_t* decodedLength) {
  if (decodedLength) *decodedLength = 0;
  // Comes before the strlen test, so a null text is never measured.
  if (!text) length = 0;
  if (length == kBase64NulTerminated) length = std::strlen(text);

  // ((length + 3) / 4) * 3, without overflowing for lengths near the top of the range.
  const std::size_t capacity = length / 4 * 3 + (length % 4 ? 3 : 0);
  // malloc(0) may return null, which callers would take for memory running out.
  auto* buffer = static_cast<std::uint8_t*>(std::malloc(capacity ? capacity : 1));
  if (!buffer) return nullptr;

  std::size_t produced = 0;
  std::uint32_t group = 0;  // up to four 6-bit values, oldest in the high bits
  int groupSize = 0;
  for (std::size_t i = 0; i < length; ++i) {
    // The cast keeps characters above 127 from becoming negative indexes.
    const std::uint8_t sextet = kDecodeTable[static_cast<unsigned char>(text[i])];
    if (sextet == kSkip) continue;
    group = (group << 6) | sextet;
    if (++groupSize == 4) {
      // "TWFu" gives 19, 22, 5, 46, packed as 0x4D616E: the bytes of "Man".
      buffer[produced++] = static_cast<std::uint8_t>(group >> 16);
      buffer[produced++] = static_cast<std::uint8_t>(group >> 8);
      buffer[produced++] = static_cast<std::uint8_t>(group);
      group = 0;
      groupSize = 0;
    }
  }
  // "TWE=" leaves three values: the shifts give "Ma" and drop the two lowest bits.
  if (groupSize == 3) {  // 18 bits: two whole bytes
    buffer[produced++] = static_cast<std::uint8_t>(group >> 10);
    buffer[produced++] = static_cast<std::uint8_t>(group >> 2);
  } else if (groupSize == 2) {  // 12 bits: one whole byte
    buffer[produced++] = static_cast<std::uint8_t>(group >> 4);
  }

  if (decodedLength) *decodedLength = produced;
  return buffer;
}

}  // namespace quellora
