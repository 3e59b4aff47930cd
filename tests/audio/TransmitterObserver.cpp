// Another process that watches the transmitter's announcements: prints "ready" once it listens,
// then "<name> <object> <CLOCK_MONOTONIC milliseconds>" per notification, until its standard
// input closes.

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "audio/Transmitter.h"
#include "foundation/DistributedNotificationCenter.h"
#include "foundation/RunLoop.h"

int main() {
  auto& center = foundation::DistributedNotificationCenter::defaultCenter();
  for (const char* name : {quellora::kTransmitterStartNotification, quellora::kTransmitterStopNotification}) {
    center.addObserver(name, [](const std::string& name, const std::string& object) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      std::printf("%s %s %lld\n", name.c_str(), object.c_str(),
                  static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000);
      std::fflush(stdout);
    });
  }
  std::printf("ready\n");
  std::fflush(stdout);
  std::thread([] {
    char c;
    while (read(STDIN_FILENO, &c, 1) > 0) {
    }
    foundation::RunLoop::main().stop();
  }).detach();
  foundation::RunLoop::main().run();
  return 0;
}
