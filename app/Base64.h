#pragma once
// Lenient base64 decoding, as the stored stream keys need it: the standard alphabet, with every
// other byte ('=' padding, line breaks, blanks) skipped wherever it stands.

#include <cstddef>
#include <cstdint>

namespace quellora {

// `length` with all bits set: `text` ends at its first NUL.
inline constexpr std::size_t kBase64NulTerminated = static_cast<std::size_t>(-1);

// Decodes `length` bytes of `text`. Returns a malloc'ed buffer of ((length + 3) / 4) * 3 bytes that
// the caller frees with free(), and stores the number of decoded bytes in `*decodedLength` when that
// is not null. Groups of four characters give three bytes; a last group of three gives two, of two
// one, and a single leftover character nothing. Null (and a length of 0) only when memory runs out.
std::uint8_t* Base64DecodeBytes(const char* text, std::size_t length, std::size_t* decodedLength);

}  // namespace quellora
