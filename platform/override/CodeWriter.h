#pragma once
// Writes over code of the running process, giving each page back the protection it had.

#include <cstddef>

namespace override {

class CodeWriter {
 public:
  // False, with nothing written, when a page cannot be made writable.
  static bool write(void* code, const void* bytes, std::size_t length);
};

}  // namespace override
