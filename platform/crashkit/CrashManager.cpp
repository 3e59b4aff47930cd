/*
 * Prepares crash capture at launch, then uploads what earlier runs left in the reports folder.
 * start() comes first: it recovers half-written reports, installs the handler and queues
 * processPendingReports, which decides whether the pending reports are kept or sent. Sending
 * handles one report at a time, each completion passing the shortened list back to sendReports
 * until it is empty. The paths end in finish(), which notifies the delegate. A file's extension
 * tells which stage it has reached, so renaming or removing files is what moves a report along.
 */
#include "CrashManager.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "CrashHandler.h"
#include "CrashReportingDelegate.h"
#include "CrashReportingManager.h"
#include "foundation/Bundle.h"
#include "foundation/DispatchQueue.h"
#include "foundation/FileManager.h"
#include "foundation/Format.h"
#include "foundation/Path.h"
#include "foundation/ProcessInfo.h"
#include "foundation/SystemLog.h"
#include "foundation/UrlConnection.h"
#include "foundation/UserDefaults.h"

namespace crashkit {

namespace {

// Applies to each request, and the requests run one after another: three reports that each time
// out can hold back finish() for about three minutes.
constexpr std::chrono::seconds kRequestTimeout{60};

std::string infoString(std::string_view key) {
  return foundation::Bundle::main().objectForInfoDictionaryKey(key).stringValue().value_or(std::string());
}

std::string bundleName() {
  std::string name = infoString("CFBundleName");
  return name.empty() ? foundation::ProcessInfo::processName() : name;
}

// Built before any crash, since uname and string allocation have no place in a signal handler. The
// values are therefore those at launch. If uname fails, the System line is still written, with
// nothing after the colon.
std::string reportHeader(const std::string& identifier) {
  std::string system;
  struct utsname names {};
  if (::uname(&names) == 0) system = std::string(names.sysname) + " " + names.release + " " + names.machine;
  return "Identifier: " + identifier + "\nProcess: " + bundleName() + "\nVersion: " +
         infoString("CFBundleShortVersionString") + " (" + infoString("CFBundleVersion") + ")\nPID: " +
         std::to_string(::getpid()) + "\nSystem: " + system + "\n";
}

std::optional<foundation::Url> serviceURL() {
  std::optional<std::string> address =
      foundation::UserDefaults::standardUserDefaults()->stringForKey(CrashManager::kServiceURLKey);
  if (!address) address = foundation::Bundle::main().objectForInfoDictionaryKey(CrashManager::kServiceURLKey).stringValue();
  if (!address) return std::nullopt;
  std::optional<foundation::Url> url = foundation::Url::fromString(*address);
  if (!url || (url->scheme() != "http" && url->scheme() != "https")) return std::nullopt;
  return url;
}

// Four random values of eight digits follow the 19-character prefix, giving 51 characters, within
// the 70 that multipart allows. The body is not searched for the boundary; its randomness is what
// keeps it from occurring inside a report or log.
std::string randomBoundary() {
  std::random_device random;
  std::string boundary = "QuelloraCrashReport";
  for (int i = 0; i < 4; ++i) boundary += foundation::format("%08x", static_cast<unsigned>(random()));
  return boundary;
}

// The names go into the quoted header fields unescaped, so pass only text without quotes or line
// breaks, as the literals below are. The empty line ends the part's headers, and the final line
// break belongs to the next delimiter, not to the value.
void appendPart(std::string& body, const std::string& boundary, const std::string& name, const std::string& value,
                const char* fileName = nullptr) {
  body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
  if (fileName) body += std::string("; filename=\"") + fileName + "\"\r\nContent-Type: text/plain; charset=utf-8";
  body += "\r\n\r\n" + value + "\r\n";
}

// Pairs a report with its log by base name: "a/x.crash" with extension "log" gives "a/x.log". Both
// must keep the same base name or the log is not found.
std::string siblingPath(const std::string& report, const char* extension) {
  return foundation::Path::appendingPathExtension(foundation::Path::deletingPathExtension(report), extension);
}

}  // namespace

// Arguments are evaluated by the caller even when the debug log is off.
template <typename... Args>
void CrashManager::debugLog(std::string_view format, const Args&... args) const {
  if (_debugLog) foundation::NoticeLog(format, args...);
}

// The bundle name is one level of the path, so changing CFBundleName leaves earlier reports in a
// folder that is no longer looked at.
std::optional<std::string> CrashManager::reportsFolder() {
  std::optional<std::string> data = foundation::FileManager::applicationSupportDirectory();
  if (!data) return std::nullopt;
  return foundation::Path::appendingPathComponent(foundation::Path::appendingPathComponent(*data, bundleName()),
                                                  kFolderName);
}

std::vector<std::string> CrashManager::pendingReports() {
  std::vector<std::string> reports;
  std::optional<std::string> folder = reportsFolder();
  if (!folder) return reports;
  // A folder that cannot be listed counts as one without reports.
  for (const std::string& name : foundation::FileManager::contentsOfDirectory(*folder).value_or(std::vector<std::string>())) {
    if (foundation::Path::pathExtension(name) == CrashHandler::kReportExtension) {
      reports.push_back(foundation::Path::appendingPathComponent(*folder, name));
    }
  }
  // Names begin with the launch time in milliseconds, all of one width for centuries.
  std::sort(reports.begin(), reports.end());
  return reports;
}

void CrashManager::start(const std::string& identifier, std::weak_ptr<foundation::Object> delegate) {
  _identifier = identifier;
  _delegate = std::move(delegate);
  std::optional<std::string> folder = reportsFolder();
  // The error code keeps create_directories from throwing; the isDirectory test below decides
  // whether the folder can be used, whichever way it came to exist.
  std::error_code ignored;
  if (folder) std::filesystem::create_directories(*folder, ignored);
  if (folder && foundation::FileManager::isDirectory(*folder)) {
    // A report whose writing was cut short is still worth sending.
    for (const std::string& name : foundation::FileManager::contentsOfDirectory(*folder).value_or(std::vector<std::string>())) {
      // Runs before the handler is installed below, so the files found here are leftovers. A
      // rename that fails leaves the file as it is, to be tried again at the next start.
      if (foundation::Path::pathExtension(name) == "partial") {
        const std::string path = foundation::Path::appendingPathComponent(*folder, name);
        ::rename(path.c_str(), siblingPath(path, CrashHandler::kReportExtension).c_str());
      }
    }
    std::weak_ptr<foundation::Object> weakDelegate = _delegate;
    // The log thread works on its own copy of the weak pointer and holds the delegate only during
    // the call. A delegate that is gone, or does not implement the interface, yields no log. The
    // callback also keeps a plain pointer to this manager, which must therefore live as long as
    // the handler can run.
    CrashHandler::install(*folder, reportHeader(identifier), [this, weakDelegate]() -> std::optional<std::string> {
      auto delegate = std::dynamic_pointer_cast<CrashReportingDelegate>(weakDelegate.lock());
      return delegate ? delegate->applicationLogForCrashManager(*this) : std::nullopt;
    });
  } else {
    foundation::NoticeLog("[CrashReporter] No folder for crash reports; crashes are not reported");
  }
  // Queued and not called directly, so code on the main thread can still set the status after
  // start() returns and before it is read.
  foundation::DispatchQueue::main().async([this] { processPendingReports(); });
}

void CrashManager::processPendingReports() {
  std::vector<std::string> reports = pendingReports();
  // Tested first, so a launch with nothing pending logs no complaint about a disabled or
  // incomplete setup.
  if (reports.empty()) return finish();
  if (_status != CrashManagerStatus::AutoSend) {
    debugLog("[CrashReporter] %@ crash report(s) kept: sending is off", std::to_string(reports.size()));
    return finish();
  }
  if (!CrashReportingManager::isValidIdentifier(_identifier)) {
    foundation::NoticeLog("[CrashReporter] Crash reports kept: the service identifier \"%@\" is not 32 hexadecimal digits",
                          _identifier);
    return finish();
  }
  if (!serviceURL()) {
    foundation::NoticeLog("[CrashReporter] Crash reports kept: no crash service address");
    return finish();
  }
  sendReports(std::move(reports));
}

// Consumes the list from the front, oldest first. With a, b and c where b is unreadable, a is
// sent, its completion passes on b and c, b is skipped at once, c is sent, and the empty list then
// leads to finish().
void CrashManager::sendReports(std::vector<std::string> reports) {
  if (reports.empty()) return finish();
  const std::string report = reports.front();
  reports.erase(reports.begin());
  std::optional<std::string> text = foundation::FileManager::readTextFile(report);
  if (!text) {
    foundation::NoticeLog("[CrashReporter] Crash report %@ cannot be read", report);
    return sendReports(std::move(reports));
  }
  const std::string boundary = randomBoundary();
  std::string body;
  appendPart(body, boundary, "identifier", _identifier);
  appendPart(body, boundary, "report", *text, "crash.txt");
  if (std::optional<std::string> log = foundation::FileManager::readTextFile(siblingPath(report, CrashHandler::kLogExtension))) {
    appendPart(body, boundary, "log", *log, "log.txt");
  }
  // The two hyphens after the boundary mark the end of the form; without them a receiver would
  // expect another part.
  body += "--" + boundary + "--\r\n";

  foundation::UrlRequest request(*serviceURL());
  request.httpMethod = "POST";
  request.setValueForHttpHeaderField("multipart/form-data; boundary=" + boundary, "Content-Type");
  request.httpBody.assign(body.begin(), body.end());
  request.timeoutInterval = kRequestTimeout;
  request.maximumBodyLength = 64 * 1024;
  debugLog("[CrashReporter] Sending crash report %@", report);
  // The remaining list moves into the completion, which is mutable so that it can move it out
  // again. Completions run on the main queue, the same one that began the sending.
  foundation::UrlConnection::sendAsynchronousRequest(
      std::move(request), foundation::DispatchQueue::main(),
      [this, report, reports = std::move(reports)](std::optional<foundation::UrlResponse> response,
                                                   std::optional<foundation::Error> error) mutable {
        if (response && response->statusCode >= 200 && response->statusCode <= 299) {
          debugLog("[CrashReporter] Crash report %@ accepted", report);
          // The report goes before its log: if the process ends in between, the leftover log is
          // ignored by pendingReports, whereas the opposite order could send the report a second
          // time without its log.
          foundation::FileManager::removeItem(report);
          foundation::FileManager::removeItem(siblingPath(report, CrashHandler::kLogExtension));
        } else {
          foundation::NoticeLog("[CrashReporter] Crash report %@ kept for later: %@", report,
                                error ? error->localizedDescription
                                      : "the service answered " + std::to_string(response ? response->statusCode : 0));
        }
        // Reached after success and failure alike, so one refused report does not hold up those
        // behind it.
        sendReports(std::move(reports));
      });
}

void CrashManager::finish() {
  if (auto delegate = std::dynamic_pointer_cast<CrashReportingDelegate>(_delegate.lock())) {
    delegate->showMainApplicationWindowForCrashManager(*this);
  }
}

}  // namespace crashkit
