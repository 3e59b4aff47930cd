// A reading client's round trip while silent clients are connected: each iteration announces a
// song with a 1024x1024 cover and, at once, the reader asks for the status; the time is from its
// line to the first message of the answer, which comes once the main thread has sent the song to
// every client. The silent clients never read; each iteration starts with as many fresh ones as
// the argument says, and counts those the server dropped.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "RemoteTestClient.h"
#include "TemporaryHome.h"
#include "app/CommandCenter.h"
#include "app/MusicPlayer.h"
#include "app/MusicService.h"
#include "app/Song.h"
#include "appkit/Image.h"
#include "audio/AudioController.h"
#include "foundation/DispatchQueue.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "ui/remote/RemoteControlSystem.h"

namespace quellora {
namespace {

using namespace std::chrono_literals;
using testing::RemoteTestClient;

std::shared_ptr<appkit::Image> cover(std::uint32_t seed) {
  appkit::Bitmap bitmap(1024, 1024);
  auto& pixels = bitmap.pixels();
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 24);
  }
  return std::make_shared<appkit::Image>(bitmap);
}

// A client that reads all the time on a thread of its own, as a device on the network would, and
// counts the messages it was sent under each key.
class BusyReader {
 public:
  explicit BusyReader(std::uint16_t port) {
    _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    _thread = std::thread([this] { read(); });
  }
  ~BusyReader() {
    ::shutdown(_fd, SHUT_RDWR);
    if (_thread.joinable()) _thread.join();
    ::close(_fd);
  }
  void send(const std::string& line) {
    const std::string bytes = line + "\r\n";
    (void)::send(_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  std::size_t count(const std::string& key) {
    std::lock_guard lock(_mutex);
    return _counts[key];
  }
  bool closed() const { return _closed; }

 private:
  void read() {
    std::string buffer;
    char chunk[65536];
    for (ssize_t n; (n = ::recv(_fd, chunk, sizeof chunk, 0)) > 0;) {
      buffer.append(chunk, static_cast<std::size_t>(n));
      for (;;) {
        const std::size_t end = buffer.find("\r\n");
        if (end == std::string::npos) break;
        const std::size_t separator = buffer.find(": ");
        const std::string key = buffer.substr(0, separator);
        std::size_t length = end + 2;
        if (RemoteTestClient::isDataKey(key)) length += std::stoul(buffer.substr(separator + 2, end - separator - 2));
        if (buffer.size() < length) break;
        buffer.erase(0, length);
        std::lock_guard lock(_mutex);
        ++_counts[key];
      }
    }
    _closed = true;
  }

  int _fd = -1;
  std::thread _thread;
  std::mutex _mutex;
  std::map<std::string, std::size_t> _counts;
  std::atomic<bool> _closed{false};
};

void BM_ReaderRoundTripWithSilentClients(benchmark::State& state) {
  foundation::testing::TemporaryHome home;
  home.environment().set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quellora-bench-bus");
  foundation::UserDefaults::resetStandardUserDefaults();
  auto controller = std::make_shared<AudioController>(std::vector<AudioController::SubsystemMaker>{});
  auto server = RemoteControlSystem::create(controller);
  if (!server->start()) {
    state.SkipWithError("the server did not start");
    return;
  }
  auto player = MusicPlayer::create(std::make_shared<CommandCenter>());
  auto service = std::make_shared<MusicService>(foundation::Url::fromString("https://radio.example/"));
  service->setTitle("Radio");
  player->setService(service);
  server->musicPlayerDidStartMusicService(*player, service);

  const auto silentCount = static_cast<std::size_t>(state.range(0));
  BusyReader reader(server->port());
  std::vector<std::unique_ptr<RemoteTestClient>> silent;
  const std::vector<std::shared_ptr<appkit::Image>> covers = {cover(1), cover(2), cover(3)};
  std::size_t dropped = 0;
  std::size_t songs = 0;
  for (auto _ : state) {
    // Fresh silent clients each time, as many as asked for.
    silent.clear();
    foundation::RunLoop::main().runUntil([&] { return server->connectedClientCount() == 1; }, 10s);
    while (silent.size() < silentCount) silent.push_back(std::make_unique<RemoteTestClient>(server->port(), false));
    foundation::RunLoop::main().runUntil([&] { return server->connectedClientCount() == silentCount + 1; }, 10s);

    auto next = std::make_shared<Song>();
    next->setTitle("Song " + std::to_string(songs));
    next->setArtwork(covers[songs++ % covers.size()]);  // a new cover each song, as one song follows another
    foundation::DispatchQueue::main().async([&, next] {
      player->setSong(next);
      server->musicPlayerDidStartSong(*player, next);
    });
    const std::size_t answers = reader.count("Server-Info");
    const auto start = std::chrono::steady_clock::now();
    reader.send("Protocol: 1");
    foundation::RunLoop::main().runUntil([&] { return reader.count("Server-Info") > answers || reader.closed(); }, 60s);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // The song's cover and the status's.
    foundation::RunLoop::main().runUntil([&] { return reader.count("Cover-Image") == 2 * songs || reader.closed(); }, 60s);
    if (reader.closed()) {
      state.SkipWithError("the reader was dropped");
      break;
    }
    dropped += silentCount + 1 - server->connectedClientCount();
  }
  state.counters["silent_dropped_per_song"] = benchmark::Counter(static_cast<double>(dropped) / static_cast<double>(songs));
  server->stop();
  foundation::UserDefaults::resetStandardUserDefaults();
}
BENCHMARK(BM_ReaderRoundTripWithSilentClients)->Arg(0)->Arg(8)->Arg(31)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace quellora
