#pragma once
// Hands URLs and files to the user's desktop: the default handler program (xdg-open, or the
// program named by the environment setting QUELLORA_OPENER) gets one argument, the URL or folder,
// without a shell and without waiting for it to finish.

#include <string>

namespace foundation {

class Workspace {
 public:
  // Opens `url` with its default application. Only absolute URLs ("scheme:...") are handed on,
  // so the text can never be taken as an option or a relative path. True when the handler started.
  static bool openURL(const std::string& url);
  // Shows the folder that holds `path` (an absolute path) in the file viewer. True when the
  // handler started.
  static bool revealFile(const std::string& path);
};

}  // namespace foundation
