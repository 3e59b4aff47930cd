#pragma once
// The program from the bundle on the whole main road, for the end-to-end test and the start-up
// benchmark, inside a private network world (AvahiWorld): a private HOME, session bus and
// notification server, the demo service page on loopback, a shairport-sync receiver that writes
// what it plays and its metadata to files, and the program itself, headless, its local output on
// the null device recorded to a file. A remote-control client found through Bonjour follows the
// program's status and drives it.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../cef/TestHttpServer.h"
#include "AvahiWorld.h"
#include "PrivateSessionBus.h"
#include "RecordingNotificationServer.h"
#include "RemoteTestClient.h"
#include "ShairportMetadata.h"
#include "ShairportReceiver.h"
#include "ShellTestSupport.h"
#include "TemporaryHome.h"
#include "TestDisplay.h"

namespace quellora::testing {

using Samples = std::vector<std::int16_t>;  // interleaved stereo, 44.1 kHz

// Interleaved stereo frames that are not silence (samples of 0 and -1 only).
std::size_t audibleFrames(const Samples& samples);
Samples readSamples(const std::string& path);

// One shairport-sync in the world: its audio goes to a file, its metadata to a FIFO read here.
class RoadReceiver {
 public:
  RoadReceiver(AvahiWorld& world, const std::string& name, int port, int udpBase);
  bool started() const { return _receiver.pid > 0; }
  pid_t pid() const { return _receiver.pid; }
  const std::string& name() const { return _receiver.name; }
  Samples samples() const { return readSamples(_receiver.output); }
  const std::string& outputPath() const { return _receiver.output; }
  ShairportMetadata& metadata() { return *_metadata; }
  std::string log() const;

 private:
  AvahiWorld& _world;
  std::unique_ptr<ShairportMetadata> _metadata;
  Receiver _receiver;
};

// What the remote-control server has said to one client, merged: the latest of each message, the
// speakers by identifier.
class RemoteView {
 public:
  struct Speaker {
    std::string name;
    bool local = false;
    bool enabled = false;
    double volume = 0;
  };

  explicit RemoteView(std::uint16_t port);
  bool connected() const { return _client.connected(); }
  void send(const std::string& line) { _client.send(line); }
  // Reads messages until `done` holds or `timeout` passes (the main run loop runs meanwhile).
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  std::string status() const { return latest("Status"); }
  std::string songTitle() const;
  bool commandEnabled(const std::string& identifier) const;
  std::optional<std::string> speakerNamed(const std::string& name) const;  // its identifier
  std::optional<std::string> localSpeaker() const;
  const std::map<std::string, Speaker>& speakers() const { return _speakers; }
  std::string latest(const std::string& key) const;

 private:
  void take(const RemoteMessage& message);
  RemoteTestClient _client;
  std::map<std::string, std::string> _latest;
  std::map<std::string, Speaker> _speakers;
};

// The port of the first service of `type` ("_quellora._tcp": the program's remote-control
// service) as Avahi resolves it in the world.
std::optional<std::uint16_t> resolveServicePort(const std::string& type, std::chrono::milliseconds timeout);

// Every process below `pid` now (children, theirs, ...), from /proc.
std::vector<pid_t> descendantsOf(pid_t pid);
bool isAlive(pid_t pid);

// The world the program runs in. Made inside AvahiWorld::run's body.
class MainRoad {
 public:
  // `onDisplay`: the interface on a private X display (with its status item on the session bus,
  // seen by a watcher of the test's), and the browser there too; otherwise all headless.
  MainRoad(AvahiWorld& world, bool onDisplay);
  ~MainRoad();
  MainRoad(const MainRoad&) = delete;
  MainRoad& operator=(const MainRoad&) = delete;
  // The watcher's lines so far: "ready", then "<bus name> <object path>" per status item.
  std::string statusWatcherOutput() const;

  // Checks the fixtures started; the reason when one did not.
  std::string problem() const;
  // Starts the program from the bundle.
  void launch();
  pid_t programPid() const { return _program ? _program->pid() : -1; }
  StartedProgram& program() { return *_program; }
  // What the program's local output played so far.
  Samples localOutput() const { return readSamples(localOutputPath()); }
  std::string localOutputPath() const;
  const std::string& demoPage() const { return _demoPage; }
  const std::string& home() const { return _home.path(); }
  std::string logText() const;
  RoadReceiver& receiver() { return _receiver; }
  // The processes of the world that share the program's HOME: the session bus, the receiver, the
  // display and the status watcher.
  std::vector<pid_t> fixturePids() const {
    return {_bus.pid(), _receiver.pid(), _display ? _display->pid() : 0, _watcher};
  }
  bool onDisplay() const { return _display.has_value(); }
  RecordingNotificationServer& notifications() { return *_notifications; }

 private:
  foundation::testing::TemporaryHome _home;
  PrivateSessionBus _bus;
  std::unique_ptr<RecordingNotificationServer> _notifications;
  std::optional<foundation::testing::TestDisplay> _display;
  pid_t _watcher = 0;
  cef::test::TestHttpServer _site{"127.0.0.1"};
  std::string _demoPage;
  bool _pageServed = false;
  std::string _recordings;
  RoadReceiver _receiver;
  std::unique_ptr<StartedProgram> _program;
};

}  // namespace quellora::testing
