#include "Thread.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

namespace foundation {

namespace {

// Room for a crash report's backtrace and writes, above what the system asks for a handler.
constexpr std::size_t kSignalStackSize = 128 * 1024;

// The stack of one thread, with a guard page below it; given back when the thread ends.
class OwnSignalStack {
 public:
  OwnSignalStack() {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const long minimum = ::sysconf(_SC_MINSIGSTKSZ);
    _size = std::max(kSignalStackSize, minimum > 0 ? static_cast<std::size_t>(minimum) : 0);
    _size = (_size + page - 1) / page * page;
    void* memory = ::mmap(nullptr, _size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return;
    ::mprotect(memory, page, PROT_NONE);
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(memory) + page;
    stack.ss_size = _size;
    if (::sigaltstack(&stack, nullptr) != 0) {
      ::munmap(memory, _size + page);
      return;
    }
    _memory = memory;
    _guard = page;
  }
  ~OwnSignalStack() {
    if (!_memory) return;
    stack_t disabled{};
    disabled.ss_flags = SS_DISABLE;
    ::sigaltstack(&disabled, nullptr);
    ::munmap(_memory, _size + _guard);
  }
  OwnSignalStack(const OwnSignalStack&) = delete;
  OwnSignalStack& operator=(const OwnSignalStack&) = delete;

 private:
  void* _memory = nullptr;
  std::size_t _size = 0;
  std::size_t _guard = 0;
};

bool hasSignalStack() {
  stack_t current{};
  return ::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE);
}

}  // namespace

void Thread::useOwnSignalStack() {
  if (hasSignalStack()) return;
  thread_local OwnSignalStack stack;
}

}  // namespace foundation
