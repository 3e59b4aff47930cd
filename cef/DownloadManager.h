#pragma once
// Downloads: Chromium saves each into a staging folder under a generated name; the client's
// OnBeforeDownload chooses the final place, and the file is moved there when it is complete.
// UI thread.

#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "cef/CefClient.h"

namespace cef {

class PageBrowser;
class DownloadRecord;

class DownloadManager {
 public:
  explicit DownloadManager(std::filesystem::path stagingFolder);
  ~DownloadManager();

  const std::filesystem::path& stagingFolder() const { return _stagingFolder; }
  // Browser.downloadWillBegin, with the browser whose frame started it.
  void willBegin(CefRefPtr<PageBrowser> browser, const nlohmann::json& params);
  // Browser.downloadProgress.
  void progress(const nlohmann::json& params);

 private:
  std::filesystem::path _stagingFolder;
  std::map<std::string, CefRefPtr<DownloadRecord>> _records;  // by Chromium's guid
  uint32_t _nextId = 1;
};

// The user's download folder: XDG_DOWNLOAD_DIR from the user-dirs file, else ~/Downloads.
std::filesystem::path userDownloadFolder();

// A path in `folder` for a page-suggested name: only the name's last component, with no leading
// dots, "download" when nothing is left, and " (n)" before the extension until no file has it.
std::filesystem::path uniqueDownloadPath(const std::filesystem::path& folder, const std::string& suggestedName);

}  // namespace cef
