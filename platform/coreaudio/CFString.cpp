/*
 * Implements strings as heap objects with an atomic reference count and text that is set once at
 * creation. Every CFTypeRef is cast to this one string type, so no other kind of object may be
 * passed in.
 */
#include "coreaudio/CFString.h"

#include <atomic>
#include <new>
#include <string>

struct __CFString {
  // Mutable because retaining goes through a pointer to const.
  mutable std::atomic<long> references{1};
  std::string text;
};

extern "C" {

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding encoding) {
  if (text == nullptr || encoding != kCFStringEncodingUTF8) {
    return nullptr;
  }
  auto* string = new (std::nothrow) __CFString;
  if (string != nullptr) {
    string->text = text;
  }
  return string;
}

const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding encoding) {
  if (string == nullptr || encoding != kCFStringEncodingUTF8) {
    return nullptr;
  }
  return string->text.c_str();
}

Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
  if (a == b) {
    return true;
  }
  if (a == nullptr || b == nullptr) {
    return false;
  }
  return static_cast<CFStringRef>(a)->text == static_cast<CFStringRef>(b)->text;
}

CFTypeRef CFRetain(CFTypeRef object) {
  if (object != nullptr) {
    static_cast<CFStringRef>(object)->references.fetch_add(1, std::memory_order_relaxed);
  }
  return object;
}

void CFRelease(CFTypeRef object) {
  if (object == nullptr) {
    return;
  }
  auto* string = const_cast<__CFString*>(static_cast<CFStringRef>(object));
  // fetch_sub returns the count before the decrement, so 1 marks the last owner. Acquire-release
  // makes other threads' earlier uses happen before the delete.
  if (string->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete string;
  }
}

// The highest byte comes first. A zero byte ends the text early: 0x61620063 gives "ab".
CFStringRef UTCreateStringForOSType(OSType code) {
  const char text[5] = {static_cast<char>(code >> 24), static_cast<char>(code >> 16), static_cast<char>(code >> 8),
                        static_cast<char>(code), '\0'};
  return CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8);
}

}  // extern "C"
