// A second process for the distributed-notification tests and benchmark. It reports on standard
// output, one line per event, and is driven by its arguments:
//   observe <name>...          observe names; the main thread runs the main loop
//   observe-private <name>...  observe names; the main loop runs on the private thread only
//   observe-busy <ms> <name>...  observe names; the main queue's first task keeps it busy <ms>
//   echo <ping> <pong>         answer each <ping> by posting <pong> with the same object
//   post <name> <object>       post once and exit
//   post-many <name> <prefix> <count>   post <prefix>0 ... <prefix><count-1> and exit
// An observed notification whose object is "quit" ends the process.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "foundation/DispatchQueue.h"
#include "foundation/DistributedNotificationCenter.h"
#include "foundation/RunLoop.h"

using namespace std::chrono_literals;
using foundation::DispatchQueue;
using foundation::DistributedNotificationCenter;
using foundation::RunLoop;

namespace {

void report(const std::string& line) {
  const std::string text = line + "\n";
  (void)::write(STDOUT_FILENO, text.data(), text.size());
}

bool observe(int count, char** names) {
  for (int i = 0; i < count; ++i) {
    const auto token = DistributedNotificationCenter::defaultCenter().addObserver(
        names[i], [](const std::string& name, const std::string& object) {
          report("got " + name + " " + object + " main=" + (RunLoop::isMainThread() ? "1" : "0"));
          if (object == "quit") std::exit(0);
        });
    if (!token) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  if (mode == "observe") {
    if (!observe(argc - 2, argv + 2)) return 1;
    report("ready");
    RunLoop::main().run();
    return 0;
  }
  if (mode == "observe-private") {
    RunLoop::serveMainQueueOnPrivateThread();
    RunLoop::serveMainQueueOnPrivateThread();  // idempotent
    report(std::string("initial main=") + (RunLoop::isMainThread() ? "1" : "0"));
    if (!observe(argc - 2, argv + 2)) return 1;
    report("ready");  // before the tasks, which the private thread may run at once
    DispatchQueue::main().async([] { report("main-queue-task"); });
    DispatchQueue::main().after(50ms, [] { report("main-queue-timer"); });
    for (;;) ::pause();  // this thread never runs the loop
  }
  if (mode == "observe-busy" && argc >= 4) {
    if (!observe(argc - 3, argv + 3)) return 1;
    const auto busy = std::chrono::milliseconds(std::atoi(argv[2]));
    DispatchQueue::main().async([busy] { std::this_thread::sleep_for(busy); });
    report("ready");
    RunLoop::main().run();
    return 0;
  }
  if (mode == "echo" && argc == 4) {
    const std::string pong = argv[3];
    DistributedNotificationCenter::defaultCenter().addObserver(argv[2], [pong](const std::string&,
                                                                               const std::string& object) {
      if (object == "quit") std::exit(0);
      DistributedNotificationCenter::defaultCenter().post(pong, object);
    });
    report("ready");
    RunLoop::main().run();
    return 0;
  }
  if (mode == "post" && argc == 4) return DistributedNotificationCenter::defaultCenter().post(argv[2], argv[3]) ? 0 : 1;
  if (mode == "post-many" && argc == 5) {
    const int count = std::atoi(argv[4]);
    for (int i = 0; i < count; ++i)
      if (!DistributedNotificationCenter::defaultCenter().post(argv[2], argv[3] + std::to_string(i))) return 1;
    return 0;
  }
  return 2;
}
