#pragma once
// Measures the first instructions of a function (with Capstone) and rewrites them to run at another
// address: the trampoline that still reaches the original code after its prologue is overwritten.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace override {

struct RelocatedPrologue {
  int error = 0;                    // an OverrideError
  std::size_t movedLength = 0;      // bytes of whole instructions taken from the function (>= the patch)
  std::vector<std::uint8_t> code;   // the moved instructions as they run at the trampoline, then a
                                    // jump back to the function's first unmoved byte
};

class PrologueRelocator {
 public:
  // The instructions covering the first `patchLength` bytes at `function`, relocated for
  // `trampolineAddress`. Refuses (error set, no code) whatever cannot run correctly there.
  static RelocatedPrologue relocate(const std::uint8_t* function, std::uintptr_t trampolineAddress,
                                    std::size_t patchLength);
};

// Bytes of an absolute jump through the 8-byte address stored right after it ("jmp [rip+0]").
constexpr std::size_t kAbsoluteJumpLength = 14;
void appendAbsoluteJump(std::vector<std::uint8_t>& code, std::uintptr_t target);

}  // namespace override
