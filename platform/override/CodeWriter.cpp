/*
 * Overwrites code in three passes: it records the protection of each page touched, opens them all
 * for writing, then copies the bytes and puts the recorded protections back. The protections are
 * read from the kernel's text list of mappings, since mprotect can set a protection but not report
 * one. The copy waits until every page is open, so a refusal part way leaves the code as it was.
 */
#include "override/CodeWriter.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace override {

namespace {

struct PageProtection {
  std::uintptr_t page;
  int protection;
};

// The protection of the mapping holding `address`, from the kernel's list; -1 when unmapped.
int protectionOf(std::uintptr_t address) {
  std::FILE* maps = std::fopen("/proc/self/maps", "r");
  if (!maps) return -1;
  int protection = -1;
  char line[512];
  while (std::fgets(line, sizeof line, maps)) {
    unsigned long start = 0;
    unsigned long end = 0;
    char permissions[5] = {};
    if (std::sscanf(line, "%lx-%lx %4s", &start, &end, permissions) != 3) continue;
    // The end address in the list is exclusive: an address equal to it belongs to the next
    // mapping, if to any.
    if (address < start || address >= end) continue;
    protection = (permissions[0] == 'r' ? PROT_READ : 0) | (permissions[1] == 'w' ? PROT_WRITE : 0) |
                 (permissions[2] == 'x' ? PROT_EXEC : 0);
    break;
  }
  std::fclose(maps);
  return protection;
}

}  // namespace

bool CodeWriter::write(void* code, const void* bytes, std::size_t length) {
  const auto pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto first = reinterpret_cast<std::uintptr_t>(code) & ~(pageSize - 1);
  // Less 1, so this is the page of the final byte written: with 4096-byte pages, 5 bytes at 0x1ffe
  // touch pages 0x1000 and 0x2000, but 2 bytes there touch only 0x1000.
  const auto last = (reinterpret_cast<std::uintptr_t>(code) + length - 1) & ~(pageSize - 1);
  std::vector<PageProtection> pages;
  for (std::uintptr_t page = first; page <= last; page += pageSize) {
    const int protection = protectionOf(page);
    // No protection has been changed yet, so there is nothing to undo.
    if (protection < 0) return false;
    pages.push_back({page, protection});
  }
  // Execution stays allowed while writing: other code on the same pages (this function's own,
  // possibly) may run meanwhile.
  std::size_t unlocked = 0;
  for (; unlocked < pages.size(); ++unlocked) {
    if (mprotect(reinterpret_cast<void*>(pages[unlocked].page), pageSize, PROT_READ | PROT_WRITE | PROT_EXEC) != 0) {
      break;
    }
  }
  const bool writable = unlocked == pages.size();
  if (writable) std::memcpy(code, bytes, length);
  // Runs after a refusal too, for just the pages that were opened before it.
  for (std::size_t index = 0; index < unlocked; ++index) {
    mprotect(reinterpret_cast<void*>(pages[index].page), pageSize, pages[index].protection);
  }
  return writable;
}

}  // namespace override
