#pragma once
// The desktop as applications see it: opening URLs in their default program, revealing files,
// and finding other applications. On Linux no application is known by a bundle identifier
// unless one was registered here (tests, or a packager that knows where one lives).

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace appkit {

class Workspace {
 public:
  static Workspace& sharedWorkspace();

  // Absolute URLs only (see foundation::Workspace); true when the handler started.
  bool openURL(const std::string& url);
  // Shows the first file URL's file in the file viewer; false for anything but file URLs.
  bool activateFileViewerSelectingURLs(const std::vector<std::string>& fileURLs);

  // The bundle URL of the application with `bundleIdentifier`, when known.
  std::optional<std::string> URLForApplicationWithBundleIdentifier(const std::string& bundleIdentifier) const;
  void registerApplication(const std::string& bundleIdentifier, const std::string& bundleURL);
  // The front-most application's bundle identifier: the one set here, else that of the known
  // application whose window has the keyboard focus on the X display (media players, by their
  // window class); none for any other. Any thread.
  std::optional<std::string> frontmostApplicationBundleIdentifier() const;
  void setFrontmostApplicationBundleIdentifier(std::optional<std::string> bundleIdentifier);
  // The bundle identifier of the application whose windows have this class (either part of
  // WM_CLASS, in any case); none for an unknown one.
  static std::optional<std::string> bundleIdentifierForWindowClass(const std::string& windowClass);

 private:
  mutable std::mutex _lock;  // the front-most application is asked from the event-tap thread
  std::map<std::string, std::string> _applications;
  std::optional<std::string> _frontmost;
};

}  // namespace appkit
