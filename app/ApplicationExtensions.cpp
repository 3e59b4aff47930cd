/*
 * Reads the main bundle's property list and the process information afresh on each call.
 */
#include "app/ApplicationExtensions.h"

#include "foundation/Bundle.h"
#include "foundation/ProcessInfo.h"
#include "foundation/StringReading.h"

namespace quellora {
namespace {

// A missing or non-text entry gives an empty string.
std::string infoText(std::string_view key) {
  return foundation::Bundle::main().objectForInfoDictionaryKey(key).stringValue().value_or("");
}

}  // namespace

std::string bundleName() { return infoText("CFBundleName"); }

std::string versionString() { return infoText("CFBundleShortVersionString"); }

// A float is exact for whole numbers only up to 16777216; 16777217 reads as 16777216.
float buildNumber() { return static_cast<float>(foundation::doubleValue(infoText("CFBundleVersion"))); }

std::string macOSVersion() { return foundation::ProcessInfo::operatingSystemVersion().value_or(""); }

}  // namespace quellora
