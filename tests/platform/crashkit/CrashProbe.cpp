// A program that starts the crash kit and then crashes the way its argument says: "segv" writes
// to a page it may not touch, "abort" aborts, "overflow" recurses without end; "overflow-queue",
// "overflow-sockets" and "overflow-thread" do so on a serial dispatch queue, on the socket I/O
// thread and on a thread of the program's own. Its delegate's log is the text of the environment
// setting CRASH_PROBE_LOG.
#include <sys/mman.h>
#include <sys/resource.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "crashkit/CrashReportingDelegate.h"
#include "crashkit/CrashReportingManager.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Object.h"
#include "foundation/Thread.h"
#include "sockets/SocketIoThread.h"

namespace {

class ProbeDelegate : public foundation::Object, public crashkit::CrashReportingDelegate {
 public:
  std::optional<std::string> applicationLogForCrashManager(crashkit::CrashManager&) override {
    const char* log = std::getenv("CRASH_PROBE_LOG");
    if (!log) return std::nullopt;
    return std::string(log);
  }
};

// Ends only when the stack does (the depth never comes back to -1).
__attribute__((noinline)) int overflow(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth == -1) return 0;
  return overflow(depth + 1) + frame[0];
}

[[noreturn]] void overflowElsewhere(const char* where) {
  if (std::strcmp(where, "queue") == 0) {
    auto queue = foundation::DispatchQueue::serial("probe");
    queue->async([] { overflow(0); });
  } else if (std::strcmp(where, "sockets") == 0) {
    asio::post(sockets::SocketIoThread::context(), [] { overflow(0); });
  } else {
    foundation::Thread::start([] { overflow(0); }).detach();
  }
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  // No core files from the tests' crashes.
  const struct rlimit noCore {0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  auto delegate = std::make_shared<ProbeDelegate>();
  auto& manager = crashkit::CrashReportingManager::sharedManager();
  manager.configureWithIdentifierDelegate("0123456789abcdef0123456789abcdef", delegate);
  manager.startManager();
  if (std::strcmp(argv[1], "segv") == 0) {
    // A page nothing may touch: a real fault that no sanitizer reports first.
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
  } else if (std::strcmp(argv[1], "abort") == 0) {
    std::abort();
  } else if (std::strcmp(argv[1], "overflow") == 0) {
    return overflow(0);
  } else if (std::strncmp(argv[1], "overflow-", 9) == 0) {
    overflowElsewhere(argv[1] + 9);
  }
  return 3;
}
