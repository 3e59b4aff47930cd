#include "override/NearCodePage.h"

#include <sys/mman.h>
#include <unistd.h>

namespace override {

namespace {

// Candidates are this far apart; a miss costs one refused mmap.
constexpr std::uintptr_t kStep = 1u << 20;
// Keeps every byte of the page, and what a relocated operand may still reach from it, in range.
constexpr std::uintptr_t kReach = (1ull << 31) - 2 * kStep;
constexpr std::uintptr_t kLowestAddress = 1u << 20;

std::uint8_t* mapAt(std::uintptr_t address) {
  const std::size_t length = NearCodePage::size();
  void* page = mmap(reinterpret_cast<void*>(address), length, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (page == MAP_FAILED) return nullptr;
  // Kernels without MAP_FIXED_NOREPLACE take the address as a hint only.
  if (reinterpret_cast<std::uintptr_t>(page) != address) {
    munmap(page, length);
    return nullptr;
  }
  return static_cast<std::uint8_t*>(page);
}

}  // namespace

std::size_t NearCodePage::size() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

std::uint8_t* NearCodePage::allocate(const void* near) {
  const std::uintptr_t origin = reinterpret_cast<std::uintptr_t>(near) & ~(kStep - 1);
  for (std::uintptr_t distance = kStep; distance < kReach; distance += kStep) {
    if (origin >= kLowestAddress + distance) {
      if (std::uint8_t* page = mapAt(origin - distance)) return page;
    }
    if (origin + distance > origin) {
      if (std::uint8_t* page = mapAt(origin + distance)) return page;
    }
  }
  return nullptr;
}

bool NearCodePage::seal(std::uint8_t* page) { return mprotect(page, size(), PROT_READ | PROT_EXEC) == 0; }

void NearCodePage::release(std::uint8_t* page) { munmap(page, size()); }

}  // namespace override
