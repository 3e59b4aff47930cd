/*
 * Counts one thread's heap allocations by standing in front of the C library's allocator for the
 * whole process. Under the address sanitizer a malloc hook does this; otherwise the definitions of
 * malloc and its relatives below replace the library's and pass each request on to glibc. Both
 * routes go through noteAllocation, which adds to a per-thread counter only between
 * startOnThisThread and stopOnThisThread.
 */
#include "AllocationCounter.h"

#include <cerrno>
#include <cstddef>

namespace {

// One per thread, so other threads' allocations stay out of the count. The constant initial value
// needs no set-up at run time, which matters because it is read from inside malloc.
thread_local bool tCounting = false;
thread_local std::uint64_t tAllocations = 0;

void noteAllocation() {
  if (tCounting) {
    ++tAllocations;
  }
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)

// The sanitizer owns malloc; it reports every allocation to these hooks instead. (GCC ships the
// runtime's entry point but not its header.)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                                         void (*freeHook)(const volatile void*));

namespace {
void mallocHook(const volatile void*, std::size_t) { noteAllocation(); }
void freeHook(const volatile void*) {}
[[maybe_unused]] const int kHooksInstalled = __sanitizer_install_malloc_and_free_hooks(mallocHook, freeHook);
}  // namespace

#else

// Every allocation function of the C library, interposed for the whole process and passed on to
// glibc's own implementation.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);

void* malloc(std::size_t size) {
  noteAllocation();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  noteAllocation();
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
  noteAllocation();
  return __libc_realloc(pointer, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  noteAllocation();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  noteAllocation();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
  // With 8-byte pointers, 24 is a multiple of 8 but 24 & 23 is 16, so it is refused; 32 & 31 is 0,
  // so 32 passes. A refused request is not counted.
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) {
    return EINVAL;
  }
  noteAllocation();
  void* pointer = __libc_memalign(alignment, size);
  // Failure is told by the return value alone; *result keeps what it held.
  if (pointer == nullptr) {
    return ENOMEM;
  }
  *result = pointer;
  return 0;
}
void* valloc(std::size_t size) {
  noteAllocation();
  return __libc_valloc(size);
}
void* pvalloc(std::size_t size) {
  noteAllocation();
  return __libc_pvalloc(size);
}
}  // extern "C"

#endif

namespace quellora::testing {

void AllocationCounter::startOnThisThread() {
  tAllocations = 0;
  tCounting = true;
}

std::uint64_t AllocationCounter::stopOnThisThread() {
  tCounting = false;
  return tAllocations;
}

}  // namespace quellora::testing
