/*
 * Tries the Pepper plug-in, then the NPAPI one, then the copy inside Chrome, and turns the first
 * hit into a browser switch. The system is reached only through the two function members, so
 * replacing them changes what the search sees.
 */
#include "app/FlashPluginSearch.h"

#include <filesystem>

#include "app/Logging.h"
#include "foundation/Bundle.h"
#include "foundation/Format.h"
#include "foundation/Path.h"

namespace quellora {

namespace {

std::optional<FlashPluginSearch::ChromeBundle> chromeBundleAt(const std::string& path) {
  std::error_code error;
  // The error_code overload reports a failed check as false instead of throwing.
  if (!std::filesystem::is_directory(path, error)) return std::nullopt;
  foundation::Bundle bundle(path);
  return FlashPluginSearch::ChromeBundle{
      path, bundle.objectForInfoDictionaryKey("CFBundleShortVersionString").stringValue().value_or("")};
}

}  // namespace

FlashPluginSearch::FlashPluginSearch()
    : fileExists([](const std::string& path) {
        std::error_code error;
        return std::filesystem::exists(path, error);
      }),
      // No desktop registry of bundles by identifier here: only the standard place is looked at.
      findChrome([] { return chromeBundleAt(kChromeBundlePath); }) {}

std::string FlashPluginSearch::chooseSwitch() const {
  if (fileExists(kPepperPluginPath)) {
    LogMessage(5, "Found Flash plugin at %@", kPepperPluginPath);
    return foundation::format("--ppapi-flash-path=%@", kPepperPluginPath);
  }
  if (fileExists(kNpapiPluginPath)) {
    LogMessage(5, "Found Flash plugin at %@", kNpapiPluginPath);
    return "--enable-npapi";
  }
  if (std::optional<ChromeBundle> chrome = findChrome()) {
    // With short version "50.0.1" the path runs through "Contents/Versions/50.0.1/" into the
    // framework's PepperFlash folder.
    std::string plugin = chrome->path;
    for (const char* component : {"Contents/Versions", chrome->shortVersion.c_str(),
                                  "Google Chrome Framework.framework/Internet Plug-Ins/PepperFlash/PepperFlashPlayer.plugin"}) {
      plugin = foundation::Path::appendingPathComponent(plugin, component);
    }
    LogMessage(5, "Found Flash plugin at %@", plugin);
    return foundation::format("--ppapi-flash-path=%@", plugin);
  }
  // Nothing was found, so no path is logged, yet the switch is the same as for the NPAPI plug-in.
  return "--enable-npapi";
}

}  // namespace quellora
