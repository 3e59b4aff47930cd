#pragma once
// The per-user folder (named after the bundle, in the user's application-data folder) and the copying
// of the bundle's resources into it.

#include <optional>
#include <string>
#include <vector>

namespace quellora {

class ZVApplicationSupport {
 public:
  // The folder, created with its intermediate folders when missing; none when it cannot be had or a
  // file stands in its place. Looked up again on every call.
  static std::optional<std::string> path();
  // Replaces the entries of `folderName` with the bundle's top-level resources whose extension is
  // exactly `extension`; entries the bundle no longer has are left alone. Always true.
  static bool copyResourcesWithExtensionToFolder(const std::string& extension, const std::string& folderName);
  // The names of the folder's entries, or none when it cannot be listed.
  static std::optional<std::vector<std::string>> filesInFolder(const std::string& folderName);
};

}  // namespace quellora
