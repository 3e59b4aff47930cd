#pragma once
// A minimal reference-counted, immutable string in the shape of Core Foundation's, for audio unit
// nicknames and status texts.

#include "coreaudio/CoreAudioTypes.h"

using CFTypeRef = const void*;
using CFStringRef = const struct __CFString*;
using CFAllocatorRef = const void*;
using CFStringEncoding = UInt32;

constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;
constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;

extern "C" {

// A new string holding a copy of `text` (UTF-8), with one reference; NULL when `text` is NULL or
// the encoding is not UTF-8.
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text, CFStringEncoding encoding);
// The string's NUL-terminated UTF-8 text, valid while the string lives.
const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding encoding);
// True when both are strings of the same text (or the same object).
Boolean CFEqual(CFTypeRef a, CFTypeRef b);
CFTypeRef CFRetain(CFTypeRef object);
// Drops one reference; the last frees the string. NULL is ignored.
void CFRelease(CFTypeRef object);

// The four-character text of a type code or status ('okay' -> "okay"); one reference to release.
CFStringRef UTCreateStringForOSType(OSType code);

}  // extern "C"
