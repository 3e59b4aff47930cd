/*
 * Builds the surroundings an end-to-end run of the program needs and gives the means to observe
 * it. The MainRoad constructor sets up the receiver, notification server, demo page and
 * environment; a caller asks problem() next and then launch(), after which the program's port can
 * be looked up through Avahi and handed to a RemoteView. That view folds incoming messages into
 * its own state, which the callers' conditions read while waitUntil() pumps it. What was played is
 * judged from recorded PCM files, and the program's processes are followed through /proc.
 */
#include "MainRoad.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "FixtureBundle.h"
#include "foundation/Bundle.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "foundation/Value.h"
#include "ui/MainWindowController.h"

namespace quellora::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Walks the samples in left and right pairs; a frame counts as soon as one channel leaves 0 and
// -1. For 0, -1, 5, 0 the first frame is quiet and the second is not, so the result is 1. A last
// sample without its partner is ignored, and an empty recording gives 0.
std::size_t audibleFrames(const Samples& samples) {
  std::size_t count = 0;
  for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
    const bool quiet = (samples[i] == 0 || samples[i] == -1) && (samples[i + 1] == 0 || samples[i + 1] == -1);
    if (!quiet) ++count;
  }
  return count;
}

Samples readSamples(const std::string& path) {
  const std::string bytes = readText(path);
  // Rounds down to whole frames of 4 bytes, because the file may still be growing and end inside a
  // frame: 10 bytes give 10 / 4 * 2 = 4 samples, and the last 2 bytes are left out. The size is
  // thus always even, which callers indexing by frame rely on.
  Samples values(bytes.size() / 4 * 2);
  std::memcpy(values.data(), bytes.data(), values.size() * 2);
  return values;
}

RoadReceiver::RoadReceiver(AvahiWorld& world, const std::string& name, int port, int udpBase) : _world(world) {
  const std::string metadata = world.folder() + "/" + name + ".metadata";
  ::mkfifo(metadata.c_str(), 0600);
  // The FIFO and its reader come before the receiver starts, since opening a FIFO for writing
  // blocks, or fails when non-blocking, while nobody reads it.
  _metadata = std::make_unique<ShairportMetadata>(metadata);
  ReceiverSettings settings;
  settings.metadataPipe = metadata;
  settings.coverArt = false;
  settings.logVerbosity = 1;
  _receiver = Receiver::start(world, name, port, udpBase, settings);
}

std::string RoadReceiver::log() const { return readText(_world.folder() + "/" + _receiver.log); }

RemoteView::RemoteView(std::uint16_t port) : _client(port) {}

// The condition is tested before the clock, so one that already holds succeeds even with a timeout
// of zero, and a message taken in the last slice still counts.
bool RemoteView::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    // Conditions may depend on files or other programs and not on messages, so no single wait
    // exceeds 20 ms before the condition is tested again.
    const auto slice = std::min<std::chrono::milliseconds>(left, 20ms);
    const auto asked = std::chrono::steady_clock::now();
    if (auto message = _client.next(slice)) {
      take(*message);
    } else if (const auto waited = std::chrono::steady_clock::now() - asked; waited < slice) {
      // A closed connection answers at once.
      foundation::RunLoop::main().runFor(std::chrono::duration_cast<std::chrono::milliseconds>(slice - waited));
    }
  }
  return true;
}

// Each message replaces the previous one with its key. Speaker-Info is also spread into the
// speakers; an identifier absent from a later message keeps its last entry, and a value that is
// not a JSON dictionary leaves the speakers as they were.
void RemoteView::take(const RemoteMessage& message) {
  _latest[message.key] = message.value;
  if (message.key != "Speaker-Info") return;
  auto info = foundation::Value::fromJson(message.value);
  if (!info || !info->dictionary()) return;
  for (const auto& [identifier, entry] : *info->dictionary()) {
    if (identifier == "MASTER") continue;
    Speaker& speaker = _speakers[identifier];
    speaker.name = entry["name"].stringValue().value_or("");
    speaker.local = entry["local"].boolValue();
    speaker.enabled = entry["enabled"].boolValue();
    speaker.volume = entry["volume"].doubleValue();
  }
}

// A key not received yet reads as an empty string, so callers cannot tell it from an empty value.
std::string RemoteView::latest(const std::string& key) const {
  auto found = _latest.find(key);
  return found == _latest.end() ? std::string() : found->second;
}

std::string RemoteView::songTitle() const {
  auto song = foundation::Value::fromJson(latest("Song-Info"));
  return song ? (*song)["Title"].stringValue().value_or("") : "";
}

bool RemoteView::commandEnabled(const std::string& identifier) const {
  auto commands = foundation::Value::fromJson(latest("Command-Info"));
  return commands && (*commands)[identifier].boolValue();
}

// The local output is passed over even when it bears the name asked for.
std::optional<std::string> RemoteView::speakerNamed(const std::string& name) const {
  for (const auto& [identifier, speaker] : _speakers) {
    if (speaker.name == name && !speaker.local) return identifier;
  }
  return std::nullopt;
}

std::optional<std::string> RemoteView::localSpeaker() const {
  for (const auto& [identifier, speaker] : _speakers) {
    if (speaker.local) return identifier;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> resolveServicePort(const std::string& type, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::string command = "avahi-browse --resolve --parsable --terminate " + type + " 2>/dev/null";
  // Browses at least once, whatever the timeout. The deadline is looked at only between browses,
  // so a slow one can overrun it.
  do {
    FILE* output = ::popen(command.c_str(), "r");
    if (output) {
      char line[1024];
      std::optional<std::uint16_t> port;
      while (std::fgets(line, sizeof line, output)) {
        // =;interface;protocol;name;type;domain;host;address;port;txt
        std::vector<std::string> fields;
        std::stringstream stream(line);
        for (std::string field; std::getline(stream, field, ';');) fields.push_back(field);
        // Only lines starting with "=" are resolved and carry a port, the ninth field. Semicolons
        // in the text record after it merely add fields at the end.
        if (fields.size() >= 9 && fields[0] == "=") port = static_cast<std::uint16_t>(std::stoi(fields[8]));
      }
      ::pclose(output);
      if (port) return port;
    }
    foundation::RunLoop::main().runFor(250ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

// Takes one snapshot of every process's parent, then walks down from pid, which is itself not in
// the result. A process whose parent has ended has been given another parent, so it is found only
// if that one is below pid too; callers therefore take the list while the program still runs.
std::vector<pid_t> descendantsOf(pid_t pid) {
  std::map<pid_t, pid_t> parents;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // pid (command) state ppid ...: the command may hold blanks and parentheses.
    const std::size_t close = text.rfind(')');
    // Also passes over a process that ended between the listing and the read, whose text is empty.
    // For "812 (a) b) S 40" the last parenthesis is the one before S, so the parent read is 40.
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    parents[static_cast<pid_t>(std::stol(name))] = parent;
  }
  std::vector<pid_t> found;
  std::vector<pid_t> frontier{pid};
  while (!frontier.empty()) {
    const pid_t next = frontier.back();
    frontier.pop_back();
    for (const auto& [child, parent] : parents) {
      if (parent == next) {
        found.push_back(child);
        frontier.push_back(child);
      }
    }
  }
  return found;
}

bool isAlive(pid_t pid) {
  // A zombie has ended; only its parent's wait is missing.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  // The state letter stands one blank after the closing parenthesis. A process that is gone has no
  // stat file, so the text is empty and the answer is false.
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// The home is declared before the recordings path in the class, so its path exists when that
// member is formed. Failures here do not throw by themselves; they leave state that problem()
// reports.
MainRoad::MainRoad(AvahiWorld& world, bool onDisplay)
    : _recordings(_home.path() + "/recordings"), _receiver(world, "Den", 5000, 6101) {
  fs::create_directories(_recordings);
  if (_bus.isRunning()) _notifications = std::make_unique<RecordingNotificationServer>(_bus.address());
  if (onDisplay) {
    _display.emplace();
    const int output = ::open((_home.path() + "/watcher.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string error;
    _watcher = spawnProgram({"/usr/bin/python3", std::string(QUELLORA_TEST_SOURCE_DIR) +
                                                     "/../platform/appkit/gtk/fixtures/status-notifier-watcher.py"},
                            -1, output, -1, &error);
    ::close(output);
  }
  // The demo service with songs of 30 seconds, long enough for every stage of a run.
  std::string page = readText(std::string(QUELLORA_TEST_SOURCE_DIR) + "/fixtures/demo-service/index.html");
  const std::string fiveSeconds = "wavOfTone(song.frequency, 5)";
  // The page is served only if the phrase was found and lengthened; otherwise no route is added
  // and problem() says so.
  if (const std::size_t at = page.find(fiveSeconds); at != std::string::npos) {
    page.replace(at, fiveSeconds.size(), "wavOfTone(song.frequency, 30)");
    _site.route("/index.html", cef::test::TestHttpServer::Response::html(page));
    _pageServed = true;
  }
  const std::string origin = _site.origin();
  // The port is taken after the last colon, as the origin has another one after its scheme.
  _demoPage = "http://quellorademo.localhost:" + origin.substr(origin.rfind(':') + 1) + "/index.html";

  auto& environment = _home.environment();
  environment.set("QUELLORA_BUNDLE", QUELLORA_TEST_BUNDLE);
  environment.set("QUELLORA_AUDIO_OUTPUT", "null");
  environment.set("QUELLORA_AUDIO_RECORDING", _recordings);
  if (!onDisplay) {
    environment.set("QUELLORA_HEADLESS", "1");
    environment.unset("DISPLAY");
  }
  // The program opens the demo service: it is the page it visited last.
  foundation::Bundle::resetMainForTesting();
  // The bundle and the defaults are reset only after the environment above is set, so that the
  // page is not stored through instances made before it.
  foundation::UserDefaults::resetStandardUserDefaults();
  foundation::UserDefaults::standardUserDefaults()->setURL(_demoPage, MainWindowController::kLastVisitedKey);
  foundation::UserDefaults::resetStandardUserDefaults();
}

// The program goes first, while the bus, display and receiver it uses still exist; those members
// are destroyed after this body. The check on the watcher matters because kill() with 0 signals
// the caller's own process group and with -1 every process it may signal.
MainRoad::~MainRoad() {
  _program.reset();
  if (_watcher > 0) {
    ::kill(_watcher, SIGTERM);
    ::waitpid(_watcher, nullptr, 0);
  }
}

// Gives the first reason found, in order of dependence: the notification server is only made when
// the bus runs, so a missing bus is named first.
std::string MainRoad::problem() const {
  if (!_bus.isRunning()) return "no session bus: " + _bus.error();
  if (!_notifications || !_notifications->isReady()) return "no notification server";
  if (!_receiver.started()) return "no shairport-sync";
  if (_display && (!_display->isRunning() || _watcher <= 0)) return "no private display or no status watcher";
  if (!_pageServed) return "the demo page no longer makes its songs as it did";
  return "";
}

void MainRoad::launch() {
  _program = std::make_unique<StartedProgram>(std::string(QUELLORA_TEST_BUNDLE) + "/Contents/MacOS/Quellora");
}

// The file is named after the program's process id, so the path is meaningful only after launch();
// before it the id is -1.
std::string MainRoad::localOutputPath() const { return _recordings + "/" + std::to_string(programPid()) + ".pcm"; }

std::string MainRoad::statusWatcherOutput() const { return readText(_home.path() + "/watcher.txt"); }

std::string MainRoad::logText() const { return readText(_home.path() + "/data/Quellora/Quellora.log"); }

}  // namespace quellora::testing
