#include "SystemLog.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace foundation {
namespace {

constexpr int kInitialFilterMask = 0x3f;  // levels 0-5, as the platform's default client
constexpr int kNoticeLevel = 5;

// Relaxed order is enough, because no other data is published through the mask.
std::atomic<int> gFilterMask{kInitialFilterMask};

// An additional output; a bounded one is a regular file whose size is followed here.
struct Output {
  int fd;
  std::size_t sizeLimit;  // 0: none
  std::size_t size;
};

// The additional outputs; the mutex also orders the lines written to them.
std::mutex gOutputsMutex;
std::vector<Output> gOutputs;

const char* programName() { return program_invocation_short_name; }

std::string hostName() {
  // Zero-filled and passed one byte short, so the name stays terminated even if it is cut.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "localhost";
  std::string host(name);
  // "box.local" becomes "box"; without a dot, find gives npos and the whole name stays.
  return host.substr(0, host.find('.'));
}

// Levels above 7 are logged as debug.
int syslogLevel(unsigned level) { return static_cast<int>(std::min(level, 7u)); }

// Moves the level's bit to the bottom: 0x3f >> 5 is 1, so level 5 passes, while 0x3f >> 6 is 0.
bool filterPasses(unsigned level) { return (gFilterMask.load(std::memory_order_relaxed) >> syslogLevel(level)) & 1; }

// The whole line in one write(2), so lines from several threads never mix; retried only for the part
// a signal or a full device left unwritten.
void writeLine(int fd, const std::string& line) {
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t result = ::write(fd, line.data() + written, line.size() - written);
    if (result < 0) {
      if (errno == EINTR) continue;
      // Any other error drops the rest of the line without a report.
      return;
    }
    written += static_cast<std::size_t>(result);
  }
}

// Keeps the newest lines of the file, at most `keep` bytes from a line's start, at its beginning.
// A file that cannot be read back is emptied: the bound holds either way.
void dropOldestLines(Output& output, std::size_t keep) {
  const std::size_t from = output.size > keep ? output.size - keep : 0;
  std::string kept(output.size - from, '\0');
  const ssize_t got = ::pread(output.fd, kept.data(), kept.size(), static_cast<off_t>(from));
  kept.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  // A line cut in two at the start goes whole.
  if (from > 0) {
    const std::size_t end = kept.find('\n');
    kept.erase(0, end == std::string::npos ? kept.size() : end + 1);
  }
  if (::pwrite(output.fd, kept.data(), kept.size(), 0) != static_cast<ssize_t>(kept.size()) ||
      ::ftruncate(output.fd, static_cast<off_t>(kept.size())) != 0) {
    return;  // left as it is: the next line tries again
  }
  ::lseek(output.fd, static_cast<off_t>(kept.size()), SEEK_SET);
  output.size = kept.size();
}

void writeToOutput(Output& output, const std::string& line) {
  if (output.sizeLimit > 0 && output.size + line.size() > output.sizeLimit) {
    dropOldestLines(output, output.sizeLimit / 2);
  }
  writeLine(output.fd, line);
  output.size += line.size();
}

std::string withNewline(std::string line) {
  if (line.empty() || line.back() != '\n') line += '\n';
  return line;
}

// "Dec 18 19:25:09 host program[pid] <Notice>: text", the system log's one-line form.
std::string standardLine(unsigned level, std::string_view text) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Looked up on the first call and kept for the life of the process.
  static const std::string host = hostName();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%s %2d %02d:%02d:%02d", kMonths[local.tm_mon % 12], local.tm_mday, local.tm_hour,
                local.tm_min, local.tm_sec);
  std::string line = stamp;
  line += ' ' + host + ' ' + programName() + '[' + std::to_string(getpid()) + "] <" + SystemLog::levelName(level) +
          ">: ";
  line += text;
  return withNewline(std::move(line));
}

// "2026-12-18 19:25:09.123 program[pid] text", the plain log call's line on standard error.
std::string standardErrorLine(std::string_view text) {
  timeval now{};
  gettimeofday(&now, nullptr);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  char stamp[48];
  // tm_year counts from 1900 and tm_mon from 0; the division cuts microseconds to milliseconds, so
  // 123999 shows as 123.
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_usec / 1000));
  std::string line = stamp;
  line += programName();
  line += '[' + std::to_string(getpid()) + "] ";
  line += text;
  return withNewline(std::move(line));
}

void sendToSyslog(unsigned level, std::string_view text) {
  if (!filterPasses(level)) return;
  // The text is passed as an argument, so a "%" in it is not read as a format, and with its
  // length, since a view need not end in NUL.
  syslog(LOG_USER | syslogLevel(level), "%.*s", static_cast<int>(text.size()), text.data());
}

}  // namespace

void SystemLog::log(int level, std::string_view text) {
  const unsigned logLevel = level < 0 ? 0u : static_cast<unsigned>(level);
  sendToSyslog(logLevel, text);
  std::lock_guard lock(gOutputsMutex);
  if (gOutputs.empty()) return;
  const std::string line = standardLine(logLevel, text);
  for (Output& output : gOutputs) writeToOutput(output, line);
}

void SystemLog::addOutputFile(int fd, std::size_t sizeLimit) {
  if (fd < 0) return;
  // Only a regular file can lose its oldest lines; lines go at its end from here on.
  struct stat status {};
  const bool bounded = sizeLimit > 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                       ::lseek(fd, 0, SEEK_END) >= 0;
  Output output{fd, bounded ? sizeLimit : 0, bounded ? static_cast<std::size_t>(status.st_size) : 0};
  std::lock_guard lock(gOutputsMutex);
  const auto same = [fd](const Output& added) { return added.fd == fd; };
  if (std::none_of(gOutputs.begin(), gOutputs.end(), same)) gOutputs.push_back(output);
}

void SystemLog::removeOutputFile(int fd) {
  std::lock_guard lock(gOutputsMutex);
  std::erase_if(gOutputs, [fd](const Output& added) { return added.fd == fd; });
}

void SystemLog::setFilterMask(int mask) { gFilterMask.store(mask, std::memory_order_relaxed); }

int SystemLog::filterMask() { return gFilterMask.load(std::memory_order_relaxed); }

const char* SystemLog::levelName(unsigned level) {
  static constexpr const char* kNames[] = {"Emergency", "Alert", "Critical", "Error",
                                           "Warning",   "Notice", "Info",    "Debug"};
  return kNames[std::min(level, 7u)];
}

// Goes around SystemLog::log, which keeps this text out of the additional outputs.
void plainLogText(std::string_view text) {
  sendToSyslog(kNoticeLevel, text);
  writeLine(STDERR_FILENO, standardErrorLine(text));
}

void noticeLogText(std::string_view text) {
  SystemLog::log(kNoticeLevel, text);
  writeLine(STDERR_FILENO, standardErrorLine(text));
}

}  // namespace foundation
