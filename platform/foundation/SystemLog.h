#pragma once
// The process's system-log client (syslog(3)), with additional output files and a level filter,
// and the plain log call (system log and standard error, never the additional outputs).

#include <cstddef>
#include <string_view>

#include "Format.h"

namespace foundation {

class SystemLog {
 public:
  // Levels as syslog's: 0 emergency ... 7 debug.
  // Sends `text` at `level` to syslog when the filter passes it, and writes it as one line in the
  // standard form (time, host, program[pid], <level>, text) to every additional output.
  static void log(int level, std::string_view text);
  // Every message logged after this call is also written to `fd` (the caller keeps it open). With
  // a `sizeLimit` and `fd` a regular file, the file never grows beyond it: before a line would take
  // it past the limit, its oldest lines go, so that the newest half of the limit stays.
  static void addOutputFile(int fd, std::size_t sizeLimit = 0);
  // Stops writing to `fd`; call it before closing a descriptor that was added.
  static void removeOutputFile(int fd);
  // Bit n set: level n reaches the system log. The initial mask passes levels 0 to 5.
  static void setFilterMask(int mask);
  static int filterMask();
  // The level's name as the log writes it: "Emergency" ... "Info", "Debug" for 7 and above.
  static const char* levelName(unsigned level);
};

// The plain log call: syslog at level 5 ("Notice") and, always, a line on standard error, never the
// log file. Only for the capture code (which runs in the browser's processes too) and the remote
// parser's malformed lines; the stand-ins' own messages take the notice road below.
// Safe from any thread; on a real-time thread use it for errors only.
void plainLogText(std::string_view text);

template <typename... Args>
void PlainLog(std::string_view formatText, const Args&... args) {
  plainLogText(format(formatText, args...));
}

// The stand-ins' own messages (a settings file that cannot be read, the browser's troubles, a key
// another program holds, the null device played instead of an unusable one): the plain log's roads
// and the additional outputs, the application's log file among them.
void noticeLogText(std::string_view text);

template <typename... Args>
void NoticeLog(std::string_view formatText, const Args&... args) {
  noticeLogText(format(formatText, args...));
}

}  // namespace foundation
