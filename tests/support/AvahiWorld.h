#pragma once
// A private multicast-DNS world for tests: a child process in a network and mount namespace of its
// own, with loopback up (multicast on), a private system bus (DBUS_SYSTEM_BUS_ADDRESS points at
// it) and an avahi-daemon of its own that sees only loopback. Nothing reaches a real network or
// the machine's own bus and daemon. Needs root (CI runs as root); where the world cannot be made,
// `run` fails with the reason.
//
//   EXPECT_TRUE(AvahiWorld::run([](AvahiWorld& world) {
//     ... publish, browse, start a receiver with world.spawn(...), assert as usual ...
//   }));
//
// The body runs in a forked child that has only the calling thread: call `run` from a test process
// that has not yet started threads of the libraries it tests (each test case runs in a process of
// its own here). Assertions that fail inside the body fail `run`'s result.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quellora::testing {

class AvahiWorld {
 public:
  struct Options {
    bool startAvahi = true;  // false: a bus without a daemon
    // A linked pair of interfaces beside loopback, qv0 (10.77.0.1) and qv1 (10.77.0.2): each
    // service then resolves to three addresses, one per interface.
    bool linkPair = false;
  };

  static constexpr const char* kLinkAddresses[] = {"10.77.0.1", "10.77.0.2"};

  static ::testing::AssertionResult run(const std::function<void(AvahiWorld&)>& body, Options options);
  static ::testing::AssertionResult run(const std::function<void(AvahiWorld&)>& body) { return run(body, Options{}); }

  // Inside the body: the daemon can be stopped and started again (a fresh log each time).
  bool startAvahi(std::string* error = nullptr);
  void stopAvahi();
  bool avahiRunning() const { return _avahi > 0; }

  // Starts a program inside the world, its output in `folder()/<logName>`; stopped by its pid at the
  // latest when the body ends. Returns its pid, or -1.
  pid_t spawn(const std::vector<std::string>& argv, const std::string& logName);
  void stopProcess(pid_t pid);
  // Runs a program inside the world to its end; its exit code (-1 when it could not run).
  int runToEnd(const std::vector<std::string>& argv, const std::string& logName);

  // The world's own folder (configuration, logs), removed at the end.
  const std::string& folder() const { return _folder; }
  // The name avahi publishes for this host: the machine's name and ".local.".
  static std::string hostName();

  AvahiWorld(const AvahiWorld&) = delete;
  AvahiWorld& operator=(const AvahiWorld&) = delete;

 private:
  AvahiWorld() = default;
  std::string setUp(const Options& options);
  std::string addLinkPair();
  void tearDown();

  std::string _folder;
  pid_t _bus = -1;
  pid_t _avahi = -1;
  int _avahiStarts = 0;
  std::vector<pid_t> _processes;
};

}  // namespace quellora::testing
