#include "Workspace.h"

#include "foundation/Url.h"
#include "foundation/Workspace.h"

namespace appkit {

Workspace& Workspace::sharedWorkspace() {
  static Workspace instance;
  return instance;
}

bool Workspace::openURL(const std::string& url) { return foundation::Workspace::openURL(url); }

bool Workspace::activateFileViewerSelectingURLs(const std::vector<std::string>& fileURLs) {
  if (fileURLs.empty()) return false;
  auto url = foundation::Url::fromString(fileURLs.front());
  if (!url || !url->isFileUrl()) return false;
  auto path = url->filePath();
  return path && foundation::Workspace::revealFile(*path);
}

std::optional<std::string> Workspace::URLForApplicationWithBundleIdentifier(const std::string& bundleIdentifier) const {
  std::lock_guard guard(_lock);
  auto found = _applications.find(bundleIdentifier);
  if (found == _applications.end()) return std::nullopt;
  return found->second;
}

void Workspace::registerApplication(const std::string& bundleIdentifier, const std::string& bundleURL) {
  std::lock_guard guard(_lock);
  _applications[bundleIdentifier] = bundleURL;
}

std::optional<std::string> Workspace::frontmostApplicationBundleIdentifier() const {
  std::lock_guard guard(_lock);
  return _frontmost;
}

void Workspace::setFrontmostApplicationBundleIdentifier(std::optional<std::string> bundleIdentifier) {
  std::lock_guard guard(_lock);
  _frontmost = std::move(bundleIdentifier);
}

}  // namespace appkit
