/*
 * URL opening and file revealing are passed on to foundation::Workspace, while questions about
 * other applications are answered from state held here. The registered bundle URLs and an optional
 * front-most identifier share one lock. When no front-most identifier was set, the X window class
 * of the focused window is looked up in a small fixed table instead.
 */
#include "Workspace.h"

#include <algorithm>
#include <cctype>

#include "foundation/Url.h"
#include "foundation/Workspace.h"
#include "hotkeys/FocusedWindow.h"

namespace appkit {

Workspace& Workspace::sharedWorkspace() {
  static Workspace instance;
  return instance;
}

bool Workspace::openURL(const std::string& url) { return foundation::Workspace::openURL(url); }

bool Workspace::activateFileViewerSelectingURLs(const std::vector<std::string>& fileURLs) {
  if (fileURLs.empty()) return false;
  // The first entry alone decides the result: if it is no file URL, the call fails even when later
  // ones are.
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
  {
    // The inner scope releases the lock before the display is queried, so a slow X call does not
    // block registrations or lookups.
    std::lock_guard guard(_lock);
    if (_frontmost) return _frontmost;
  }
  const auto windowClass = hotkeys::FocusedWindow::windowClassOnDisplay();
  if (!windowClass) return std::nullopt;
  if (auto identifier = bundleIdentifierForWindowClass(windowClass->className)) return identifier;
  return bundleIdentifierForWindowClass(windowClass->instance);
}

std::optional<std::string> Workspace::bundleIdentifierForWindowClass(const std::string& windowClass) {
  // The Linux builds of media players, under the identifiers their Mac builds have.
  static const std::map<std::string, std::string> kApplications = {
      {"vlc", "org.videolan.vlc"},
      {"spotify", "com.spotify.client"},
      {"plex", "com.plexsquared.Plex"},
      {"plexmediaplayer", "com.plexsquared.Plex"},
  };
  // The table's keys are lower case, so the class is lowered first; going through unsigned char
  // keeps std::tolower defined for bytes above 127.
  std::string lowered = windowClass;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto found = kApplications.find(lowered);
  if (found == kApplications.end()) return std::nullopt;
  return found->second;
}

void Workspace::setFrontmostApplicationBundleIdentifier(std::optional<std::string> bundleIdentifier) {
  std::lock_guard guard(_lock);
  _frontmost = std::move(bundleIdentifier);
}

}  // namespace appkit
