/*
 * Prepares at installation what a crash report needs, then writes the report from inside the
 * signal handler. Installation fills static buffers with the paths and header, starts a log thread
 * that sleeps on a pipe, and sets the signal actions last. On a fatal signal the handler claims
 * the report for its thread, writes the partial file, wakes the log thread through one pipe and
 * waits for its answer on the other. Only then does it rename the file and raise the signal again.
 */
#include "CrashHandler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "foundation/FileManager.h"
#include "foundation/Thread.h"

namespace crashkit {

namespace {

// Parallel to kSignalNames: signalName uses one index for both, so an entry added here needs its
// name at the same position there.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr const char* kSignalNames[] = {"SIGSEGV", "SIGBUS", "SIGILL", "SIGFPE", "SIGABRT", "SIGTRAP"};
constexpr int kMaximumFrames = 128;
constexpr std::size_t kMaximumHeaderLength = 4096;

// Everything the handler touches is ready before any crash, and none of it is ever freed.
char gPartialPath[PATH_MAX];
char gReportPath[PATH_MAX];
char gHeader[kMaximumHeaderLength];
std::size_t gHeaderLength = 0;
int gLogRequest[2] = {-1, -1};
int gLogDone[2] = {-1, -1};
// Kernel id of the thread that writes the report; 0 means none yet. It is never set back, so one
// process writes at most one report.
std::atomic<long> gReportingThread{0};

// Continues after short writes and interruptions. Any other failure drops the rest silently, since
// a handler has nobody to report it to.
void writeAll(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, bytes, length);
    if (written <= 0) {
      if (written < 0 && errno == EINTR) continue;
      return;
    }
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
}

void writeText(int fd, const char* text) { writeAll(fd, text, std::strlen(text)); }

// Digits come out lowest first and are then reversed: 42 in base 16 with four minimum digits
// collects a, 2, 0, 0 and writes 002a. The do loop makes zero print as 0. A 64-bit value takes at
// most 20 digits in base 10, so 32 places suffice for the bases used here.
void writeNumber(int fd, unsigned long long value, unsigned base, int minimumDigits = 1) {
  char digits[32];
  int count = 0;
  do {
    digits[count++] = "0123456789abcdef"[value % base];
    value /= base;
  } while (value > 0 || count < minimumDigits);
  char text[32];
  for (int i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
  writeAll(fd, text, static_cast<std::size_t>(count));
}

void writeSigned(int fd, long long value) {
  if (value < 0) {
    writeText(fd, "-");
    // Adding 1 before negating keeps the smallest long long from overflowing: -6 becomes -5, then
    // 5, and the unsigned addition gives 6.
    writeNumber(fd, static_cast<unsigned long long>(-(value + 1)) + 1, 10);
  } else {
    writeNumber(fd, static_cast<unsigned long long>(value), 10);
  }
}

void copyFile(int fd, const char* path) {
  const int source = ::open(path, O_RDONLY | O_CLOEXEC);
  if (source < 0) return;
  // Kept small because it lies on the crashed thread's signal stack.
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(source, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    writeAll(fd, buffer, static_cast<std::size_t>(got));
  }
  ::close(source);
}

const char* signalName(int signal) {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (kSignals[i] == signal) return kSignalNames[i];
  }
  return "unknown";
}

void restoreDefaultActions() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (const int signal : kSignals) ::sigaction(signal, &action, nullptr);
}

void writeReport(int signal, const siginfo_t* info, long thread) {
  const int fd = ::open(gPartialPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  writeAll(fd, gHeader, gHeaderLength);
  writeText(fd, "Signal: ");
  writeNumber(fd, static_cast<unsigned>(signal), 10);
  writeText(fd, " (");
  writeText(fd, signalName(signal));
  writeText(fd, ")\nCode: ");
  writeSigned(fd, info ? info->si_code : 0);
  writeText(fd, "\nAddress: 0x");
  // Padded to 16 digits, the full width of a 64-bit address; without signal information it prints
  // as zeros.
  writeNumber(fd, reinterpret_cast<unsigned long long>(info ? info->si_addr : nullptr), 16, 16);
  writeText(fd, "\nThread: ");
  writeNumber(fd, static_cast<unsigned long long>(thread), 10);
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  writeText(fd, "\nTime: ");
  writeNumber(fd, static_cast<unsigned long long>(now.tv_sec), 10);
  writeText(fd, "\n\nBacktrace:\n");
  void* frames[kMaximumFrames];
  const int count = ::backtrace(frames, kMaximumFrames);
  ::backtrace_symbols_fd(frames, count, fd);
  writeText(fd, "\nMemory map:\n");
  // The load addresses listed here let a reader relate raw backtrace addresses to the executable
  // and its libraries.
  copyFile(fd, "/proc/self/maps");
  ::close(fd);
}

void handleSignal(int signal, siginfo_t* info, void*) {
  // The system calls below may change errno, which belongs to the interrupted code.
  const int savedErrno = errno;
  const long thread = ::syscall(SYS_gettid);
  long expected = 0;
  // A failed exchange stores the holder's id in `expected`. If thread 71 is reporting and thread
  // 72 crashes, 72 reads 71 and waits below.
  if (!gReportingThread.compare_exchange_strong(expected, thread)) {
    // A crash while reporting one ends the process at once; another thread's waits for it.
    if (expected == thread) {
      restoreDefaultActions();
      ::raise(signal);
      return;
    }
    for (;;) ::pause();
  }
  // Comes before the log request, so a log provider that hangs or fails cannot cost the report
  // itself.
  writeReport(signal, info, thread);
  if (gLogRequest[1] >= 0) {
    const char request = 1;
    writeAll(gLogRequest[1], &request, 1);
    // The wait ends on the answer or at the time limit. The rename follows it, so a pending report
    // appears only after the log had its chance to be written.
    struct pollfd done {gLogDone[0], POLLIN, 0};
    while (::poll(&done, 1, CrashHandler::kLogWaitMilliseconds) < 0 && errno == EINTR) {
    }
  }
  ::rename(gPartialPath, gReportPath);
  // Must precede the raise, or the signal would enter this handler again instead of ending the
  // process.
  restoreDefaultActions();
  errno = savedErrno;
  // Blocked until the handler returns; then the default action ends the process.
  ::raise(signal);
}

// Runs on an ordinary thread, so the provider and the file writing may allocate and lock, which
// the handler must not do.
void serveLogRequests(std::string logPath, CrashHandler::LogProvider provider) {
  char request = 0;
  for (;;) {
    const ssize_t got = ::read(gLogRequest[0], &request, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    if (std::optional<std::string> log = provider()) foundation::FileManager::writeAtomically(logPath, *log);
    // Sent even when the provider has no log, so that the crashed thread does not sit out the
    // whole wait.
    const char done = 1;
    writeAll(gLogDone[1], &done, 1);
  }
}

bool copyPath(char (&target)[PATH_MAX], const std::string& path) {
  // PATH_MAX counts the terminating null, so a path of exactly that length is refused rather than
  // cut.
  if (path.size() >= PATH_MAX) return false;
  std::memcpy(target, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

bool CrashHandler::install(const std::string& folder, const std::string& header, LogProvider logProvider) {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return false;

  const auto launched = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // Launch time in milliseconds plus process id: folder /r, time 5000 and process 42 give
  // /r/5000-42, to which each file adds its extension.
  const std::string name = folder + "/" + std::to_string(launched.count()) + "-" + std::to_string(::getpid());
  if (!copyPath(gPartialPath, name + ".partial") || !copyPath(gReportPath, name + "." + kReportExtension)) return false;
  // A header beyond 4096 bytes is cut to fit the static buffer.
  gHeaderLength = std::min(header.size(), kMaximumHeaderLength);
  std::memcpy(gHeader, header.data(), gHeaderLength);

  if (logProvider && ::pipe2(gLogRequest, O_CLOEXEC) == 0) {
    if (::pipe2(gLogDone, O_CLOEXEC) == 0) {
      foundation::Thread::start(serveLogRequests, name + "." + kLogExtension, std::move(logProvider)).detach();
    } else {
      ::close(gLogRequest[0]);
      ::close(gLogRequest[1]);
      // A negative write end tells the handler to skip the log request and the wait.
      gLogRequest[0] = gLogRequest[1] = -1;
    }
  }

  // The first backtrace loads what it needs; in the handler nothing may be loaded any more.
  void* frames[1];
  (void)::backtrace(frames, 1);

  // A stack overflow is reported on the signal stack of the thread that overflowed: this one's is
  // made here, the program's other threads make theirs as they start (foundation::Thread).
  foundation::Thread::useOwnSignalStack();

  struct sigaction action {};
  action.sa_sigaction = &handleSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  // Blocks all handled signals while the handler runs; this also holds back the one it raises at
  // its end.
  for (const int signal : kSignals) sigaddset(&action.sa_mask, signal);
  // Last step, because a signal may arrive right after it and the handler relies on the buffers
  // and pipes above.
  for (const int signal : kSignals) ::sigaction(signal, &action, nullptr);
  return true;
}

}  // namespace crashkit
