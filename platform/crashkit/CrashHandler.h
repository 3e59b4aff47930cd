#pragma once
// The fatal-signal handler: on SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT or SIGTRAP it writes a
// report (the header prepared at installation, the signal, its code and address, the thread, the
// backtrace and the memory map) with async-signal-safe calls only, on the signal stack of the
// thread that crashed (each of the program's threads has one, see foundation/Thread.h). It then
// asks the log thread, started at installation, for the application's log, which that thread
// writes beside the report; it waits for it a few seconds at most, makes the report pending,
// restores the default actions and lets the signal end the process.
//
//   <folder>/<name>.partial   while being written
//   <folder>/<name>.crash     the pending report
//   <folder>/<name>.log       the application's log at the time of the crash

#include <functional>
#include <optional>
#include <string>

namespace crashkit {

class CrashHandler {
 public:
  static constexpr const char* kReportExtension = "crash";
  static constexpr const char* kLogExtension = "log";
  static constexpr int kLogWaitMilliseconds = 5000;

  using LogProvider = std::function<std::optional<std::string>()>;

  // Once per process; later calls change nothing and answer false. `header` opens every report;
  // `logProvider` runs on the log thread when a crash asks for the log.
  static bool install(const std::string& folder, const std::string& header, LogProvider logProvider);
};

}  // namespace crashkit
