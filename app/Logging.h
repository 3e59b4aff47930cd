#pragma once
// The application's one log function and its per-launch log file, and the log upload.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Format.h"

namespace quellora {

// Sends an already formatted message on the road `LogMessage` describes.
void LogMessageText(unsigned level, std::string_view text);

// Logs at `level` (system-log levels; the program always passes 5): to the system log, to the log
// file (opened afresh by the first message of each launch) and, when standard error is a terminal,
// there as "<Level> text". Any thread.
template <typename... Args>
void LogMessage(unsigned level, std::string_view formatText, const Args&... args) {
  LogMessageText(level, foundation::format(formatText, args...));
}

// The log file's bound: beyond it the oldest lines go first, so a flood of lines (a peer's text, a
// failing loop) can neither fill the disk nor make the file too big to send.
constexpr std::size_t kLogFileSizeLimit = 8 * 1024 * 1024;

// Opens this launch's log file now, as the first message would, so that every run leaves one and
// the stand-ins' notices logged before the first message reach it too.
void OpenLogFile();

// "<per-user folder>/<bundle name>.log", or none when there is no per-user folder.
std::optional<std::string> LogFilePath();

// The four lines that open every launch's log: application, version, build, system version.
void LogApplicationHeader();

// Zips the log file beside it and posts the archive to `address` as a multipart form; the reply's
// text, or none when there was no reply or there is no per-user folder (then nothing is sent).
// `statusCode`, when given, receives the reply's HTTP status (0 without a reply). Blocks the
// calling thread.
std::optional<std::string> UploadLogFile(const std::string& address, long* statusCode = nullptr);

}  // namespace quellora
