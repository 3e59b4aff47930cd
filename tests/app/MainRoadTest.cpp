// The whole main road, from the bundle: the program runs in a private network world with a
// shairport-sync receiver, a notification server, a private display and the demo service page; a remote-control
// client found through Bonjour enables the receiver and plays the page. The song reaches the
// client, the notification server, the desktop's media-player interface (MPRIS) and the status
// item's menu; the page's
// tone reaches the local output (the null device, recorded) and the receiver, sample for sample;
// the client pauses the page and changes the receiver's volume; quitting leaves no process.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../cef/BrowserTestSupport.h"
#include "MainRoad.h"
#include "SineFit.h"

namespace quellora {
namespace {

using namespace std::chrono_literals;
using testing::AvahiWorld;
using testing::Samples;

constexpr std::size_t kWindowFrames = 352;  // one packet
constexpr std::size_t kSecond = 44100;

std::string playerctl(const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {"playerctl", "-p", "quellora"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::string output = testing::runProgram(command).value_or(testing::ProgramResult{}).output;
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

bool audibleWindow(const Samples& samples, std::size_t frame) {
  for (std::size_t i = 2 * frame; i < 2 * (frame + kWindowFrames); ++i) {
    if (samples[i] != 0 && samples[i] != -1) return true;
  }
  return false;
}

// The longest stretch the receiver played that the local output played too, frame for frame.
struct Agreement {
  std::size_t frames = 0;
  std::size_t receiverAt = 0;  // where it starts in the receiver's output
};

Agreement longestAgreement(const Samples& local, const Samples& receiver) {
  Agreement best;
  const std::size_t localFrames = local.size() / 2, receiverFrames = receiver.size() / 2;
  // A probe every quarter second of the receiver's audio, found in the local output and followed.
  for (std::size_t probe = 0; probe + kWindowFrames <= receiverFrames; probe += kSecond / 4) {
    if (!audibleWindow(receiver, probe)) continue;
    for (std::size_t at = 0; at + kWindowFrames <= localFrames; ++at) {
      if (std::memcmp(&local[2 * at], &receiver[2 * probe], kWindowFrames * 4) != 0) continue;
      std::size_t n = 0;
      while (at + n < localFrames && probe + n < receiverFrames && local[2 * (at + n)] == receiver[2 * (probe + n)] &&
             local[2 * (at + n) + 1] == receiver[2 * (probe + n) + 1]) {
        ++n;
      }
      if (n > best.frames) best = {n, probe};
      break;
    }
  }
  return best;
}

// The last `frames` frames of the stretch, left and right, as the page's tone.
std::string toneIn(const Samples& samples, std::size_t from, std::size_t frames, double hertz, double amplitude) {
  std::vector<double> left, right;
  for (std::size_t f = from; f < from + frames; ++f) {
    left.push_back(samples[2 * f]);
    right.push_back(samples[2 * f + 1]);
  }
  if (left != right) return "the channels differ";
  const auto fit = testing::fitSine(left, hertz, 44100);
  if (std::abs(fit.amplitude - amplitude) > 0.02 * amplitude || fit.residual > 0.01 * amplitude) {
    return "not the tone: amplitude " + std::to_string(fit.amplitude) + ", residual " + std::to_string(fit.residual);
  }
  return "";
}

// Headless (QUELLORA_HEADLESS=1), and with the interface on a private display, where the status
// item is on the session bus and its menu is read too.
class MainRoadTest : public ::testing::TestWithParam<bool> {};

TEST_P(MainRoadTest, TheDemoServiceReachesEverySurfaceAndEverySpeakerAndQuitsClean) {
  const auto inWorld = AvahiWorld::run([onDisplay = GetParam()](AvahiWorld& world) {
    testing::MainRoad road(world, onDisplay);
    ASSERT_EQ(road.problem(), "");
    road.launch();
    ASSERT_GT(road.programPid(), 0);
    auto trail = [&] { return "\n--- program log ---\n" + road.logText() + "\n--- receiver log ---\n" + road.receiver().log(); };

    // Stage: the remote-control service is published; its client sees the service's first song
    // and the receiver among the speakers.
    const auto port = testing::resolveServicePort("_quellora._tcp", 60s);
    ASSERT_TRUE(port) << "the remote-control service was not found through Bonjour" << trail();
    testing::RemoteView remote(*port);
    ASSERT_TRUE(remote.connected());
    remote.send("Protocol: 1");
    ASSERT_TRUE(remote.waitUntil(
        [&] { return remote.songTitle() == "First Light" && remote.commandEnabled("playPause") && remote.speakerNamed("Den"); },
        60s))
        << "song \"" << remote.songTitle() << "\", " << remote.speakers().size() << " speakers" << trail();
    EXPECT_EQ(remote.latest("Service-Title"), "Quellora Demo");
    EXPECT_EQ(remote.status(), "Stopped");
    const std::string den = *remote.speakerNamed("Den");
    const auto local = remote.localSpeaker();
    ASSERT_TRUE(local) << "no local output among the speakers";
    EXPECT_TRUE(remote.speakers().at(*local).enabled);
    EXPECT_FALSE(remote.speakers().at(den).enabled);

    // Stage: the client enables the receiver at full volume and plays; the next song starts
    // while playing, so it is announced.
    remote.send("Speaker-Enable: " + den + " true");
    remote.send("Speaker-Volume: " + den + " 100");
    remote.send("Command: playPause");
    ASSERT_TRUE(remote.waitUntil([&] { return remote.status() == "Playing" && remote.speakers().at(den).enabled; }, 30s))
        << "status " << remote.status() << trail();
    remote.send("Command: nextSong");
    ASSERT_TRUE(remote.waitUntil([&] { return remote.songTitle() == "Second Wind"; }, 30s)) << remote.songTitle();
    EXPECT_EQ(remote.status(), "Playing");

    // Stage: the song reaches the notification server and the desktop's player interface.
    bool announced = false;
    for (const auto& received : road.notifications().waitFor(1, 30s)) {
      announced = announced || (received.summary == "Second Wind" && received.body.find("The Sines") != std::string::npos);
    }
    EXPECT_TRUE(announced) << "no notification of \"Second Wind\"";
    std::string metadata;
    EXPECT_TRUE(remote.waitUntil(
        [&] { return (metadata = playerctl({"metadata", "--format", "{{title}}|{{artist}}|{{status}}"})) == "Second Wind|The Sines|Playing"; },
        30s))
        << metadata;

    // Stage: on the display, the status item's menu, read over dbusmenu, names the song.
    if (road.onDisplay()) {
      std::smatch registered;
      std::string watcher;
      ASSERT_TRUE(remote.waitUntil(
          [&] {
            watcher = road.statusWatcherOutput();
            return std::regex_search(watcher, registered, std::regex(R"((:\S+) (/\S+))"));
          },
          30s))
          << "no status item registered: " << watcher;
      const std::string item = registered[1], itemPath = registered[2];
      auto gdbus = [&](const std::string& path, const std::vector<std::string>& call) {
        std::vector<std::string> command = {"gdbus", "call", "--session", "--dest", item, "--object-path", path, "--method"};
        command.insert(command.end(), call.begin(), call.end());
        return testing::runProgram(command).value_or(testing::ProgramResult{}).output;
      };
      const std::string menuProperty =
          gdbus(itemPath, {"org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "Menu"});
      std::smatch menuPath;
      ASSERT_TRUE(std::regex_search(menuProperty, menuPath, std::regex(R"(objectpath '([^']+)')"))) << menuProperty;
      std::string layout;
      EXPECT_TRUE(remote.waitUntil(
          [&] {
            layout = gdbus(menuPath[1], {"com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
            return layout.find("Second Wind") != std::string::npos;
          },
          20s))
          << layout;
    }

    // Stage: a few seconds of the tone at the receiver; the local output played the same frames.
    ASSERT_TRUE(remote.waitUntil([&] { return testing::audibleFrames(road.receiver().samples()) > 4 * kSecond; }, 60s))
        << "the receiver played " << testing::audibleFrames(road.receiver().samples()) << " audible frames" << trail();
    const Samples atReceiver = road.receiver().samples();
    const Samples atLocal = road.localOutput();
    const Agreement agreement = longestAgreement(atLocal, atReceiver);
    std::printf("receiver: %zu audible frames, local output: %zu, the longest stretch alike: %zu frames\n",
                testing::audibleFrames(atReceiver), testing::audibleFrames(atLocal), agreement.frames);
    ASSERT_GE(agreement.frames, 2 * kSecond) << "the receiver and the local output do not play the same stream";
    // Its end is the second song's tone, 554 Hz at 0.3 of full scale (Chromium resamples it on
    // the way, so the tone and not its very samples).
    EXPECT_EQ(toneIn(atReceiver, agreement.receiverAt + agreement.frames - 8192, 8192, 554, 0.3 * 32767), "");

    // Stage: the client changes the receiver's volume; the receiver is told (-18.6 dB for 40).
    auto& pipe = road.receiver().metadata();
    const auto volumeReported = [&](const std::string& prefix) {
      pipe.take();
      const auto volume = pipe.last("ssnc", "pvol");
      return volume && volume->rfind(prefix, 0) == 0;
    };
    EXPECT_TRUE(remote.waitUntil([&] { return volumeReported("0.00,"); }, 10s)) << pipe.last("ssnc", "pvol").value_or("no pvol");
    remote.send("Speaker-Volume: " + den + " 40");
    EXPECT_TRUE(remote.waitUntil([&] { return volumeReported("-18.60,"); }, 20s)) << pipe.last("ssnc", "pvol").value_or("no pvol");

    // Stage: the client pauses the page: the status says so, and the local output falls silent.
    remote.send("Command: playPause");
    EXPECT_TRUE(remote.waitUntil([&] { return remote.status() == "Paused"; }, 30s)) << remote.status();
    EXPECT_TRUE(remote.waitUntil([] { return playerctl({"status"}) == "Paused"; }, 20s));
    std::size_t audible = 0;
    auto heard = std::chrono::steady_clock::now();
    EXPECT_TRUE(remote.waitUntil(
        [&] {
          const std::size_t now = testing::audibleFrames(road.localOutput());
          if (now != audible) audible = now, heard = std::chrono::steady_clock::now();
          return std::chrono::steady_clock::now() - heard > 3s;
        },
        40s))
        << "the local output still plays after the pause";

    // Stage: quitting ends the program and every process it started.
    const std::vector<pid_t> started = testing::descendantsOf(road.programPid());
    EXPECT_GE(started.size(), 3u) << "Chromium and its children";
    // The shared-memory segments the run's processes use (the capture and streaming rings).
    std::set<std::string> segments;
    std::vector<pid_t> run = started;
    run.push_back(road.programPid());
    for (pid_t pid : run) {
      std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
      for (std::string line; std::getline(maps, line);) {
        if (const std::size_t at = line.find("/dev/shm/quellora-iosurface-"); at != std::string::npos) {
          segments.insert(line.substr(at, line.find(' ', at) - at));
        }
      }
    }
    ASSERT_EQ(::kill(road.programPid(), SIGTERM), 0);
    const auto status = road.program().waitForExit(30s);
    ASSERT_TRUE(status) << "the program did not quit" << trail();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    std::vector<pid_t> left;
    remote.waitUntil(
        [&] {
          left.clear();
          std::copy_if(started.begin(), started.end(), std::back_inserter(left), testing::isAlive);
          return left.empty();
        },
        10s);
    // A clean quit removes what the run made: its segments and its status icons' folder.
    EXPECT_FALSE(segments.empty());
    for (const auto& segment : segments) EXPECT_FALSE(std::filesystem::exists(segment)) << segment;
    for (const auto& entry : std::filesystem::directory_iterator(road.home())) {
      EXPECT_NE(entry.path().filename().string().rfind("quellora-status-", 0), 0u) << entry.path();
    }
    EXPECT_TRUE(left.empty()) << left.size() << " processes of the program's are left, the first "
                              << testing::commandLineOf(left.front()).value_or(std::vector<std::string>{""}).front();
    // Nor is any other process of this HOME left (one that left the program's tree), but the
    // world's own.
    std::vector<pid_t> strays;
    for (pid_t pid : cef::test::processesWithHome(road.home())) {
      const auto fixtures = road.fixturePids();
      if (std::find(fixtures.begin(), fixtures.end(), pid) == fixtures.end()) strays.push_back(pid);
    }
    EXPECT_TRUE(strays.empty()) << strays.size() << " processes with the program's HOME are left, the first "
                                << testing::commandLineOf(strays.front()).value_or(std::vector<std::string>{""}).front();
  });
  EXPECT_TRUE(inWorld);
}

INSTANTIATE_TEST_SUITE_P(Interface, MainRoadTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OnADisplay" : "Headless"; });

}  // namespace
}  // namespace quellora
