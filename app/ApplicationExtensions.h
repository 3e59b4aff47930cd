#pragma once
// Accessors of the shared application object for the bundle's name and versions and for the
// operating system's version.

#include <string>

namespace quellora {

// "CFBundleName" of the main bundle as written in its property list (not localized).
std::string bundleName();
// "CFBundleShortVersionString".
std::string versionString();
// "CFBundleVersion" read as a number: "123" gives 123.0, "1.2.3" gives 1.2.
float buildNumber();
// The operating system's version text.
std::string macOSVersion();

}  // namespace quellora
