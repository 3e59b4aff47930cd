/*
 * Builds a page near the function holding an island and a trampoline, then redirects the function
 * to it with a 5-byte jump. A call then goes from the function to the island to the replacement,
 * which can call the trampoline to run the moved instructions and continue behind the patch. The
 * function is written last, once the page is complete and executable, so a failure on the way only
 * has to release the page.
 */
#include "override/OverrideFunction.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "override/CodeWriter.h"
#include "override/NearCodePage.h"
#include "override/PrologueRelocator.h"

namespace override {

namespace {

// jmp rel32 to the island.
constexpr std::size_t kPatchLength = 5;
// The page begins with the island (an absolute jump to the replacement, which may be anywhere);
// the trampoline follows.
constexpr std::size_t kTrampolineOffset = 16;
constexpr std::uint8_t kTrap = 0xCC;  // fills moved bytes past the jump, so stray entries stop loudly

}  // namespace

int OverrideFunction(void* original, const void* replacement, void** reentry) {
  if (!original || !replacement) return kOverrideErrorBadArgument;
  auto* function = static_cast<std::uint8_t*>(original);
  std::uint8_t* page = NearCodePage::allocate(function);
  if (!page) return kOverrideErrorNoMemory;

  // The island takes kAbsoluteJumpLength (14) bytes, so it fits in the 16 ahead of the trampoline.
  std::vector<std::uint8_t> island;
  appendAbsoluteJump(island, reinterpret_cast<std::uintptr_t>(replacement));
  std::uint8_t* trampoline = page + kTrampolineOffset;
  const RelocatedPrologue prologue =
      PrologueRelocator::relocate(function, reinterpret_cast<std::uintptr_t>(trampoline), kPatchLength);
  if (prologue.error != kOverrideSuccess) {
    NearCodePage::release(page);
    return prologue.error;
  }
  if (kTrampolineOffset + prologue.code.size() > NearCodePage::size()) {
    NearCodePage::release(page);
    return kOverrideErrorUnmovable;
  }
  // Both copies must come before sealing, which takes write access away.
  std::memcpy(page, island.data(), island.size());
  std::memcpy(trampoline, prologue.code.data(), prologue.code.size());
  if (!NearCodePage::seal(page)) {
    NearCodePage::release(page);
    return kOverrideErrorProtection;
  }

  // A rel32 counts from the end of the jump: a function at 0x500000 and a page at 0x400000 give
  // 0x400000 - 0x500005 = -0x100005.
  const std::int64_t jump = reinterpret_cast<std::intptr_t>(page) -
                            reinterpret_cast<std::intptr_t>(function + kPatchLength);
  if (jump < std::numeric_limits<std::int32_t>::min() || jump > std::numeric_limits<std::int32_t>::max()) {
    NearCodePage::release(page);
    return kOverrideErrorNoMemory;
  }
  // Whole instructions are replaced: with a movedLength of 7, the patch is E9, four displacement
  // bytes and two traps.
  std::vector<std::uint8_t> patch(prologue.movedLength, kTrap);
  patch[0] = 0xE9;
  const auto jump32 = static_cast<std::int32_t>(jump);
  std::memcpy(patch.data() + 1, &jump32, sizeof jump32);
  if (!CodeWriter::write(function, patch.data(), patch.size())) {
    NearCodePage::release(page);
    return kOverrideErrorProtection;
  }
  // Set on success only; after an error the caller's pointer keeps its old value.
  if (reentry) *reentry = trampoline;
  return kOverrideSuccess;
}

}  // namespace override
