// The user defaults file: whatever is on disk at launch, read through the typed accessors the
// program uses, then written back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "foundation/UserDefaults.h"

namespace {
std::string defaultsFile() {
  // Made on the first call and kept for the process, so every input reuses one file. mkdtemp fills
  // in the X's in place, which is why the pattern is a writable array; if it fails, the file goes
  // straight into /tmp.
  static const std::string path = [] {
    char pattern[] = "/tmp/quellora-fuzz-defaults-XXXXXX";
    const char* folder = ::mkdtemp(pattern);
    return std::string(folder ? folder : "/tmp") + "/defaults.plist";
  }();
  return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = defaultsFile();
  // The stream is a temporary, closed at the end of this statement, so the bytes are on disk
  // before the defaults are opened on the same path. Truncating drops what the previous input
  // left.
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  foundation::UserDefaults defaults(path);
  defaults.registerDefaults({{"Show Notifications", true}});
  (void)defaults.urlForKey("LastVisited");
  (void)defaults.boolForKey("Show Notifications");
  (void)defaults.integerForKey("ZVPreferences Last Viewed");
  (void)defaults.stringForKey("Remote Server ID");
  if (auto devices = defaults.dictionaryForKey("Audio Devices")) {
    for (const auto& [identifier, entry] : *devices) (void)entry.dictionary();
  }
  (void)defaults.arrayForKey("NewsLast");
  defaults.setBool(false, "Hide Dock Icon");
  return 0;
}
