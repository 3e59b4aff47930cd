/*
 * Finds or creates the per-user folder and works on subfolders of it. Both the copying and the
 * listing start from path(), so either one can create the per-user folder as a side effect, and
 * both stop early when it cannot be had.
 */
#include "app/ZVApplicationSupport.h"

#include "app/ApplicationExtensions.h"
#include "foundation/Bundle.h"
#include "foundation/FileManager.h"
#include "foundation/Path.h"

namespace quellora {

using foundation::FileManager;
using foundation::Path;

std::optional<std::string> ZVApplicationSupport::path() {
  const auto applicationData = FileManager::applicationSupportDirectory();
  const std::string name = bundleName();
  // Without a bundle name the folder would be the application-data folder itself.
  if (!applicationData || name.empty()) return std::nullopt;
  const std::string candidate = Path::appendingPathComponent(*applicationData, name);
  if (FileManager::exists(candidate)) {
    if (FileManager::isDirectory(candidate)) return candidate;
    // A file of that name is left untouched rather than replaced by a folder.
    return std::nullopt;
  }
  if (!FileManager::createDirectory(candidate)) return std::nullopt;
  return candidate;
}

bool ZVApplicationSupport::copyResourcesWithExtensionToFolder(const std::string& extension,
                                                             const std::string& folderName) {
  const auto folder = path();
  if (!folder) return true;  // no per-user folder: nowhere to copy to
  const std::string destination = Path::appendingPathComponent(*folder, folderName);
  FileManager::createDirectory(destination);
  const auto& bundle = foundation::Bundle::main();
  const std::string resources = bundle.resourcePath();
  // A resource folder that cannot be listed counts as empty, so nothing is copied.
  for (const std::string& name : bundle.contentsOfResourceFolder().value_or(std::vector<std::string>{})) {
    // The extension is given without its dot: "js" takes "a.js" and skips "a.json".
    if (Path::pathExtension(name) != extension) continue;
    const std::string target = Path::appendingPathComponent(destination, name);
    // The old copy goes first, so the new one does not meet an existing file.
    FileManager::removeItem(target);
    FileManager::copyItem(Path::appendingPathComponent(resources, name), target);
  }
  return true;
}

std::optional<std::vector<std::string>> ZVApplicationSupport::filesInFolder(const std::string& folderName) {
  const auto folder = path();
  if (!folder) return std::nullopt;
  return FileManager::contentsOfDirectory(Path::appendingPathComponent(*folder, folderName));
}

}  // namespace quellora
