/*
 * Follows each download from Chromium's first notice to its final place on disk. willBegin creates
 * a DownloadRecord, files it by guid and asks the client where to put it; the client's Continue
 * sets the place, and progress updates the byte counts until Chromium reports an end.
 * finishIfReady then moves the staged file and reports the outcome. The place must be chosen
 * before Chromium reports completion, because progress deletes a finished file that has none.
 * Client, callbacks and manager share the record by reference count.
 */
#include "cef/DownloadManager.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "cef/Log.h"
#include "cef/PageBrowser.h"
#include "cef/BrowserProcess.h"

namespace cef {

namespace fs = std::filesystem;

// One download's state, shared by the item the client sees and the callbacks it is handed.
class DownloadRecord : public CefDownloadItem {
 public:
  DownloadRecord(uint32_t id, std::string guid, std::string url, std::string suggestedName,
                 CefRefPtr<PageBrowser> browser)
      : _id(id), _guid(std::move(guid)), _url(std::move(url)), _suggestedName(std::move(suggestedName)),
        _browser(std::move(browser)) {}

  bool IsValid() override { return true; }
  bool IsInProgress() override { return state == State::InProgress; }
  // True only once the file is at its final place; between Chromium's completion and the move the
  // item still counts as in progress.
  bool IsComplete() override { return state == State::Complete; }
  bool IsCanceled() override { return state == State::Canceled; }
  int64_t GetTotalBytes() override { return totalBytes; }
  int64_t GetReceivedBytes() override { return receivedBytes; }
  CefString GetFullPath() override { return finalPath.string(); }
  uint32_t GetId() override { return _id; }
  CefString GetURL() override { return _url; }
  CefString GetSuggestedFileName() override { return _suggestedName; }

  const std::string& guid() const { return _guid; }
  CefRefPtr<PageBrowser> browser() const { return _browser; }

  enum class State { InProgress, Complete, Canceled };
  State state = State::InProgress;
  int64_t totalBytes = 0;
  int64_t receivedBytes = 0;
  // Set by Continue together with finalPath. Until then the client gets no OnDownloadUpdated
  // calls.
  bool placeChosen = false;
  fs::path finalPath;
  fs::path stagedFile;   // where Chromium finished writing it
  bool stagedComplete = false;

 private:
  uint32_t _id;
  std::string _guid;
  std::string _url;
  std::string _suggestedName;
  CefRefPtr<PageBrowser> _browser;
  IMPLEMENT_REFCOUNTING(DownloadRecord);
};

namespace {

// Only sends the request. The record becomes Canceled when Chromium answers with a "canceled"
// progress message, and without a browser process nothing happens.
void cancelInChromium(const std::string& guid) {
  if (auto* process = BrowserProcess::shared()) {
    process->devTools().send("Browser.cancelDownload", {{"guid", guid}});
  }
}

// The client's decision. Dropped without Continue, the download is cancelled, as the handler's
// contract says.
class BeforeDownloadCallback : public CefBeforeDownloadCallback {
 public:
  BeforeDownloadCallback(CefRefPtr<DownloadRecord> record, std::function<void(CefRefPtr<DownloadRecord>)> placed)
      : _record(std::move(record)), _placed(std::move(placed)) {}
  // Runs when the last reference goes, which is at the end of willBegin if the client kept none.
  // The state test avoids cancelling a download that has already ended.
  ~BeforeDownloadCallback() override {
    if (!_continued && _record->state == DownloadRecord::State::InProgress) cancelInChromium(_record->guid());
  }
  // An absolute path is used as it stands. Otherwise the file goes under the download folder: with
  // /home/me/Downloads, "reports/q1.pdf" becomes /home/me/Downloads/reports/q1.pdf, or "q1
  // (1).pdf" there if that name is taken. Only the first call counts.
  void Continue(const CefString& downloadPath, bool /*showDialog*/) override {
    if (_continued) return;
    _continued = true;
    fs::path path(downloadPath.ToString());
    // Without a path a save dialog would open at the suggested name; with no dialog to show, the
    // download takes that name in the user's download folder.
    if (path.empty() || path.is_relative()) {
      fs::path folder = path.empty() ? userDownloadFolder() : userDownloadFolder() / path.parent_path();
      std::error_code ignored;
      fs::create_directories(folder, ignored);
      path = uniqueDownloadPath(folder, path.empty() ? _record->GetSuggestedFileName().ToString()
                                                     : path.filename().string());
    }
    _record->finalPath = path;
    _record->placeChosen = true;
    // Both fields must be set before this call, as it reports the new path to the client and then
    // tries to finish.
    _placed(_record);
  }

 private:
  CefRefPtr<DownloadRecord> _record;
  std::function<void(CefRefPtr<DownloadRecord>)> _placed;
  bool _continued = false;
  IMPLEMENT_REFCOUNTING(BeforeDownloadCallback);
};

class DownloadItemCallback : public CefDownloadItemCallback {
 public:
  // Holds the guid alone, so a client that keeps this callback does not keep the record or its
  // browser alive.
  explicit DownloadItemCallback(std::string guid) : _guid(std::move(guid)) {}
  void Cancel() override { cancelInChromium(_guid); }

 private:
  std::string _guid;
  IMPLEMENT_REFCOUNTING(DownloadItemCallback);
};

// Never replaces a file already at `to` (a hard link fails where rename would overwrite).
bool moveFile(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::create_directories(to.parent_path(), error);
  if (::link(from.c_str(), to.c_str()) != 0) {
    // EXDEV means the two paths are on different file systems, where no hard link is possible, so
    // the file is copied; copy_options::none also refuses an existing target. Other errors, such
    // as a target that exists, fail the move.
    if (errno != EXDEV) return false;
    if (!fs::copy_file(from, to, fs::copy_options::none, error)) return false;
  }
  // The file is already in place, so a failure to remove the staged name does not fail the move.
  fs::remove(from, error);
  return true;
}

void report(CefRefPtr<DownloadRecord> record) {
  CefRefPtr<PageBrowser> browser = record->browser();
  if (auto client = browser->GetClient()) {
    if (auto handler = client->GetDownloadHandler()) {
      handler->OnDownloadUpdated(browser, record, new DownloadItemCallback(record->guid()));
    }
  }
}

// Moves a complete download to its place once it has both; then reports it complete.
void finishIfReady(CefRefPtr<DownloadRecord> record) {
  // Reached from both Continue and progress; the state test lets a download finish only once.
  if (!record->placeChosen || !record->stagedComplete || record->state != DownloadRecord::State::InProgress) return;
  // Equal paths skip the move, since linking a file onto itself would fail as an existing target.
  if (record->finalPath != record->stagedFile && !moveFile(record->stagedFile, record->finalPath)) {
    logLine("could not move the download to " + record->finalPath.string());
    record->state = DownloadRecord::State::Canceled;
  } else {
    record->state = DownloadRecord::State::Complete;
  }
  report(record);
}

}  // namespace

DownloadManager::DownloadManager(fs::path stagingFolder) : _stagingFolder(std::move(stagingFolder)) {}
DownloadManager::~DownloadManager() = default;

void DownloadManager::willBegin(CefRefPtr<PageBrowser> browser, const nlohmann::json& params) {
  std::string guid = params.value("guid", "");
  if (guid.empty() || !browser) return;
  CefRefPtr<DownloadRecord> record(new DownloadRecord(_nextId++, guid, params.value("url", ""),
                                                      params.value("suggestedFilename", ""), browser));
  // Filed before the client is asked, so that progress messages can find the record. A refused
  // download stays here until its "canceled" message arrives.
  _records[guid] = record;
  CefRefPtr<CefDownloadHandler> handler;
  if (auto client = browser->GetClient()) handler = client->GetDownloadHandler();
  if (!handler) {
    cancelInChromium(guid);
    return;
  }
  CefRefPtr<BeforeDownloadCallback> callback(
      new BeforeDownloadCallback(record, [](CefRefPtr<DownloadRecord> placed) {
        report(placed);
        finishIfReady(placed);
      }));
  handler->OnBeforeDownload(browser, record, record->GetSuggestedFileName(), callback);
}

void DownloadManager::progress(const nlohmann::json& params) {
  auto it = _records.find(params.value("guid", ""));
  // Ended downloads have left the map, so later messages about them are ignored, as are unknown
  // guids.
  if (it == _records.end()) return;
  // This reference keeps the record alive after the map entry is erased below.
  CefRefPtr<DownloadRecord> record = it->second;
  // A message without the field keeps the last known count.
  record->totalBytes = params.value("totalBytes", record->totalBytes);
  record->receivedBytes = params.value("receivedBytes", record->receivedBytes);
  std::string state = params.value("state", "");
  if (state == "completed") {
    record->stagedComplete = true;
    // Without a filePath, the file is looked for in the staging folder under its guid.
    record->stagedFile = params.value("filePath", (_stagingFolder / record->guid()).string());
    _records.erase(it);
    if (!record->placeChosen) {
      // Nobody will take it: the client kept no callback, or dropped it.
      std::error_code ignored;
      fs::remove(record->stagedFile, ignored);
      return;
    }
    finishIfReady(record);
  } else if (state == "canceled") {
    record->state = DownloadRecord::State::Canceled;
    _records.erase(it);
    if (record->placeChosen) report(record);
  } else if (record->placeChosen) {
    report(record);
  }
}

// Reads the first usable entry. With HOME=/home/me, "$HOME/Saved/" loses its quotes, expands to
// /home/me/Saved/ and is returned as /home/me/Saved. An entry naming the home folder itself or a
// relative path is passed over, and a missing file leaves the ~/Downloads fallback.
fs::path userDownloadFolder() {
  const char* home = std::getenv("HOME");
  fs::path homeFolder = home && *home ? fs::path(home) : fs::path("/");
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  fs::path config = configHome && *configHome ? fs::path(configHome) : homeFolder / ".config";
  std::ifstream dirs(config / "user-dirs.dirs");
  std::string line;
  while (std::getline(dirs, line)) {
    const std::string key = "XDG_DOWNLOAD_DIR=";
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) value = homeFolder.string() + value.substr(5);
    fs::path folder = fs::path(value).lexically_normal();
    // A trailing slash gives an empty filename; dropping it makes "/home/me/" comparable with the
    // home folder.
    if (folder.filename().empty()) folder = folder.parent_path();
    if (folder.is_absolute() && folder != homeFolder.lexically_normal()) return folder;
  }
  return homeFolder / "Downloads";
}

fs::path uniqueDownloadPath(const fs::path& folder, const std::string& suggestedName) {
  std::string name = suggestedName;
  // Both slash kinds count, so "../../.profile" is cut to ".profile" and then, without its dot, to
  // "profile".
  if (size_t slash = name.find_last_of("/\\"); slash != std::string::npos) name = name.substr(slash + 1);
  while (!name.empty() && (name.front() == '.' || name.front() == ' ')) name.erase(name.begin());
  if (name.empty()) name = "download";
  fs::path candidate = folder / name;
  // Only the last extension is split off: a taken "a.tar.gz" becomes "a.tar (1).gz".
  fs::path stem = fs::path(name).stem();
  std::string extension = fs::path(name).extension().string();
  std::error_code error;
  // symlink_status does not follow links, so a dangling link also counts as taken. The name is not
  // reserved; moveFile refuses it if a file has appeared there by the time of the move.
  for (int n = 1; fs::exists(fs::symlink_status(candidate, error)); ++n) {
    candidate = folder / (stem.string() + " (" + std::to_string(n) + ")" + extension);
  }
  return candidate;
}

}  // namespace cef
