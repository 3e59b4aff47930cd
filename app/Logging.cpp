#include "app/Logging.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "app/ApplicationExtensions.h"
#include "app/ZVApplicationSupport.h"
#include "foundation/FileManager.h"
#include "foundation/Path.h"
#include "foundation/Process.h"
#include "foundation/SystemLog.h"
#include "foundation/UrlConnection.h"

namespace quellora {
namespace {

using foundation::SystemLog;

constexpr int kErrorLevel = 3;
constexpr int kPassThroughInfoMask = 0x7f;
constexpr const char* kZipProgram = "/usr/bin/zip";
constexpr const char* kBoundary = "0xKhTmLbOuNdArY";
constexpr const char* kFileField = "UserFile";

// Opened once per launch by the first message; the descriptor stays open until the process ends.
// Readable too: keeping the file within its bound reads its newest lines back.
void openLogFile() {
  const auto path = LogFilePath();
  const int fd = path ? ::open(path->c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
  if (fd >= 0) {
    SystemLog::addOutputFile(fd, kLogFileSizeLimit);
    return;
  }
  SystemLog::log(kErrorLevel, "Unable to create log file");
  SystemLog::setFilterMask(kPassThroughInfoMask);
}

}  // namespace

void OpenLogFile() {
  // The first message comes from main before any other thread exists; call_once keeps the open-once
  // rule even if that ever changes.
  static std::once_flag logFileOpened;
  std::call_once(logFileOpened, openLogFile);
}

void LogMessageText(unsigned level, std::string_view text) {
  OpenLogFile();

  SystemLog::log(static_cast<int>(level), text);
  if (::isatty(STDERR_FILENO)) {
    const std::string line = foundation::format("<%s> %s\n", SystemLog::levelName(level), text);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
}

std::optional<std::string> LogFilePath() {
  const auto folder = ZVApplicationSupport::path();
  if (!folder) return std::nullopt;
  return foundation::format("%@/%@.log", *folder, bundleName());
}

void LogApplicationHeader() {
  LogMessage(5, "Application: %@", bundleName());
  LogMessage(5, "Version: %@", versionString());
  LogMessage(5, "Build: %g", static_cast<double>(buildNumber()));
  LogMessage(5, "Mac OS X Version: %@", macOSVersion());
}

std::optional<std::string> UploadLogFile(const std::string& address, long* statusCode) {
  if (statusCode) *statusCode = 0;
  // Without the per-user folder there is no log to send, and a relative archive path would zip
  // into (and send a stale file from) the working folder.
  const std::optional<std::string> logFile = LogFilePath();
  if (!logFile) {
    LogMessage(kErrorLevel, "The log cannot be sent: there is no per-user folder");
    return std::nullopt;
  }
  const std::string& logPath = *logFile;
  const std::string archivePath = foundation::Path::appendingPathExtension(logPath, "zip");

  // The archive is updated in place when an earlier upload left one; zip's status is not examined:
  // whatever bytes are there are sent.
  foundation::Process::run(kZipProgram, {"-j", archivePath, logPath});
  const foundation::Data archive = foundation::FileManager::readFile(archivePath).value_or(foundation::Data{});

  const auto url = foundation::Url::fromString(address);
  if (!url) return std::nullopt;
  foundation::UrlRequest request(*url);
  request.httpMethod = "POST";
  request.setValueForHttpHeaderField(foundation::format("multipart/form-data; boundary=%@", kBoundary),
                                     "Content-Type");
  const std::string head =
      foundation::format("--%@\r\n", kBoundary) +
      foundation::format("Content-Disposition: form-data; name=\"%@\"; filename=\"test.bin\"\r\n\r\n", kFileField);
  const std::string tail = foundation::format("\r\n--%@--\r\n", kBoundary);
  request.httpBody.assign(head.begin(), head.end());
  request.httpBody.insert(request.httpBody.end(), archive.begin(), archive.end());
  request.httpBody.insert(request.httpBody.end(), tail.begin(), tail.end());

  const auto response = foundation::UrlConnection::sendSynchronousRequest(request);
  if (response && statusCode) *statusCode = response->statusCode;
  if (!response || response->body.empty()) return std::nullopt;
  return std::string(response->body.begin(), response->body.end());
}

}  // namespace quellora
