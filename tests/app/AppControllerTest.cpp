// The application controller without a browser: what it registers and builds at launch, the
// Hide Dock Icon setting, toggling and showing the window, the order in which a new song reaches
// the player's listeners, the song request, the device alert, and the log upload that never holds
// up the main thread.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "BundleEnvironment.h"
#include "PrivateSessionBus.h"
#include "RecordingNotificationServer.h"
#include "TemporaryHome.h"
#include "app/AppController.h"
#include "app/Command.h"
#include "app/CommandCenter.h"
#include "app/Logging.h"
#include "app/MusicPlayer.h"
#include "app/MusicService.h"
#include "app/Song.h"
#include "appkit/Alert.h"
#include "appkit/Application.h"
#include "appkit/Button.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/TextField.h"
#include "appkit/Window.h"
#include "audio/AirPlayAudioDevice.h"
#include "audio/AirPlayAudioSubsystem.h"
#include "audio/AirPlayRTSP.h"
#include "audio/AudioController.h"
#include "audio/AudioDevice.h"
#include "audio/FakeSpeaker.h"
#include "bonjour/NetService.h"
#include "sockets/SocketAddress.h"
#include "foundation/DispatchQueue.h"
#include "foundation/FileManager.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Object.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "platform/foundation/url/TestHttpServer.h"
#include "ui/CredentialsPromptSupport.h"
#include "ui/NotificationSystem.h"

namespace quellora {
namespace {

using namespace std::chrono_literals;
using foundation::testing::TestHttpServer;

// The status menu's song title field, made by its interface file in place of the plain one: it
// tells a test the moment the status menu shows a title.
class NowPlayingTitleProbe : public appkit::TextField {
 public:
  static constexpr const char* kClassName = "NowPlayingTitleProbe";
  void setStringValue(const std::string& value) override {
    appkit::TextField::setStringValue(value);
    if (shown) shown(value);
  }
  static inline std::function<void(const std::string& title)> shown;
};

// The bundle's "NowPlaying" interface file, its title field a probe.
void addNowPlayingWithTitleProbe(const testing::FixtureBundle& bundle) {
  foundation::registerClass(NowPlayingTitleProbe::kClassName, [] { return std::make_shared<NowPlayingTitleProbe>(); });
  std::string text = foundation::FileManager::readTextFile(QUELLORA_RESOURCES_DIR "/NowPlaying.json").value_or("");
  const std::string plainField = R"({"class": "NSTextField", "id": "title")";
  const std::size_t at = text.find(plainField);
  if (at == std::string::npos) {
    ADD_FAILURE() << "NowPlaying.json has no plain title field";
    return;
  }
  text.replace(at, plainField.size(),
               std::string(R"({"class": ")") + NowPlayingTitleProbe::kClassName + R"(", "id": "title")");
  bundle.writeResource("NowPlaying.json", text);
}

// One launched controller for the program: launching registers commands for the process's life.
class LaunchedApplication : public testing::BundleEnvironment {
 public:
  LaunchedApplication()
      : BundleEnvironment("42",
                          {QUELLORA_RESOURCES_DIR "/MainWindow.json", QUELLORA_RESOURCES_DIR "/BookmarkView.json",
                           QUELLORA_RESOURCES_DIR "/NewsWindow.json", QUELLORA_RESOURCES_DIR "/CredentialsWindow.json",
                           QUELLORA_RESOURCES_DIR "/AudioDevice.json", QUELLORA_RESOURCES_DIR "/en.lproj"},
                          addNowPlayingWithTitleProbe) {}
  void SetUp() override {
    ::setenv("QUELLORA_AUDIO_OUTPUT", "null", 1);
    // No desktop services: nothing reaches a real bus, display or Bonjour.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quellora-test-bus", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quellora-test-bus", 1);
    ::unsetenv("DISPLAY");
    BundleEnvironment::SetUp();
    AppController::registerClass();
    controller = std::dynamic_pointer_cast<AppController>(foundation::classFromString(AppController::kClassName)());
    appkit::Application::sharedApplication()->setDelegate(controller);
    controller->applicationDidFinishLaunching("NSApplicationDidFinishLaunchingNotification");
  }
  void TearDown() override {
    controller->applicationWillTerminate("NSApplicationWillTerminateNotification");
    controller.reset();
    BundleEnvironment::TearDown();
  }
  static inline std::shared_ptr<AppController> controller;
};

const auto* const kLaunched = testing::addBundleEnvironment<LaunchedApplication>();

AppController& app() { return *LaunchedApplication::controller; }

// The alerts the program shows, in order.
class AlertRecorder {
 public:
  AlertRecorder() {
    appkit::Application::sharedApplication()->setAlertResponder([this](const appkit::Alert& alert) {
      shown.push_back(alert.messageText() + " / " + alert.informativeText());
      return appkit::kAlertFirstButtonReturn;
    });
  }
  ~AlertRecorder() { appkit::Application::sharedApplication()->setAlertResponder(nullptr); }
  std::vector<std::string> shown;
};

TEST(AppControllerTest, LaunchRegistersTheCommandsInOrder) {
  std::vector<std::string> identifiers;
  for (const auto& command : CommandCenter::sharedCenter()->commandArray()) identifiers.push_back(command->identifier());
  EXPECT_EQ(identifiers, (std::vector<std::string>{"playPause", "nextSong", "previousSong", "likeSong", "dislikeSong",
                                                    "showSong", "toggleWindow", "goToLauncher"}));
  auto launcher = CommandCenter::sharedCenter()->commandWithIdentifier("goToLauncher");
  EXPECT_EQ(launcher->keyEquivalent(), "l");
  EXPECT_EQ(launcher->keyEquivalentModifierMask(), 0x100000u);
  // Titles a person can read, from the string table.
  EXPECT_EQ(CommandCenter::sharedCenter()->commandWithIdentifier("nextSong")->title(), "Next Song");
  EXPECT_EQ(CommandCenter::sharedCenter()->commandWithIdentifier("toggleWindow")->title(), "Show or Hide Quellora");
  // The main window is shown once the crash reporter has dealt with what was pending (nothing).
  ASSERT_TRUE(foundation::RunLoop::main().runUntil(
      [] { return app().mainWindowController()->window() && app().mainWindowController()->window()->isVisible(); }, 10s));
}

TEST(AppControllerTest, HideDockIconKeepsThePolicyOfTheInformationFile) {
  auto application = appkit::Application::sharedApplication();
  auto defaults = foundation::UserDefaults::standardUserDefaults();
  const struct {
    std::optional<bool> hide;
    appkit::ApplicationActivationPolicy expected;
  } cases[] = {
      {std::nullopt, appkit::ApplicationActivationPolicy::Regular},
      {false, appkit::ApplicationActivationPolicy::Regular},
      {true, appkit::ApplicationActivationPolicy::Accessory},
  };
  for (const auto& c : cases) {
    application->setActivationPolicy(appkit::ApplicationActivationPolicy::Accessory);
    if (c.hide) {
      defaults->setBool(*c.hide, AppController::kHideDockIconKey);
    } else {
      defaults->removeObject(AppController::kHideDockIconKey);
    }
    AppController::applyDockIconSetting();
    EXPECT_EQ(application->activationPolicy(), c.expected);
  }
  defaults->removeObject(AppController::kHideDockIconKey);
}

TEST(AppControllerTest, ToggleWindow) {
  auto window = app().mainWindowController()->window();
  ASSERT_TRUE(window);
  auto application = appkit::Application::sharedApplication();
  auto menuItem = std::make_shared<appkit::MenuItem>("Show or Hide Quellora", "toggleWindow:", "");
  auto shortcut = std::make_shared<foundation::Object>();
  enum class Before { Shown, Hidden, Minimised, ApplicationHidden };
  struct Case {
    const char* name;
    Before before;
    foundation::Object* sender;
    bool shownAfter;
  };
  const Case cases[] = {
      {"a shortcut hides the main window", Before::Shown, shortcut.get(), false},
      {"a shortcut shows it again", Before::Hidden, shortcut.get(), true},
      {"the menu item only brings it forward", Before::Shown, menuItem.get(), true},
      {"the menu item shows a hidden window", Before::Hidden, menuItem.get(), true},
      {"a shortcut brings a minimised window back", Before::Minimised, shortcut.get(), true},
      {"the menu item brings a minimised window back", Before::Minimised, menuItem.get(), true},
      {"the menu item shows the hidden application's window", Before::ApplicationHidden, menuItem.get(), true},
  };
  auto shown = [&] { return window->isVisible() && !window->isMiniaturized() && !application->isHidden(); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window->makeKeyAndOrderFront(nullptr);
    if (c.before == Before::Hidden) window->orderOut(nullptr);
    if (c.before == Before::Minimised) window->miniaturize(nullptr);
    if (c.before == Before::ApplicationHidden) application->hide(nullptr);
    ASSERT_EQ(shown(), c.before == Before::Shown);
    app().toggleWindow(c.sender);
    EXPECT_EQ(shown(), c.shownAfter);
  }
}

bool dockShows(const std::string& title) {
  const auto menu = app().applicationDockMenu(*appkit::Application::sharedApplication());
  return menu && menu->itemWithTitle(title) != nullptr;
}

std::string logText() { return foundation::FileManager::readTextFile(*LogFilePath()).value_or(""); }

TEST(AppControllerTest, ShowSongBeepsWithoutASong) {
  app().musicPlayer()->setSong(nullptr);
  const long beeps = appkit::Application::beepCount();
  app().showSong(nullptr);
  EXPECT_EQ(appkit::Application::beepCount(), beeps + 1);
  auto song = std::make_shared<Song>();
  song->setTitle("Naima");
  app().musicPlayer()->setSong(song);
  app().showSong(nullptr);
  EXPECT_EQ(appkit::Application::beepCount(), beeps + 1);
  app().musicPlayer()->setSong(nullptr);
}

// A new song reaches the player's listeners (the dock menu shows it, the log names it); the desktop
// is told of it only when it starts while the player plays, and never of a cleared song.
TEST(AppControllerTest, ANewSongIsAnnouncedOnTheDesktopOnlyWhilePlaying) {
  testing::PrivateSessionBus bus;
  ASSERT_TRUE(bus.isRunning()) << bus.error();
  testing::RecordingNotificationServer server(bus.address());
  ASSERT_TRUE(server.isReady());
  const auto player = app().musicPlayer();
  auto service = std::make_shared<MusicService>(foundation::Url::fromString("https://radio.example.com/"));
  service->setTitle("Radio");
  player->setService(service);
  const auto logged = [](const std::string& line) { return logText().find(line) != std::string::npos; };
  struct Step {
    const char* name;
    std::int32_t state;
    const char* title;  // none: the song is cleared
    bool announced;
  };
  const Step steps[] = {
      {"starts while paused", MusicPlayer::kPaused, "Paused Song", false},
      {"starts while playing", MusicPlayer::kPlaying, "Playing Song", true},
      {"starts while stopped", MusicPlayer::kStopped, "Stopped Song", false},
      {"cleared while playing", MusicPlayer::kPlaying, nullptr, false},
  };
  auto marker = std::make_shared<Song>();
  marker->setTitle("marker");
  std::size_t received = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    player->setPlaybackState(step.state);
    std::shared_ptr<Song> song;
    if (step.title) {
      song = std::make_shared<Song>();
      song->setTitle(std::string(step.title));
      song->setArtist(std::string("The Band"));
    }
    player->setSong(song);
    const std::function<bool()> arrived = [&] { return step.title ? dockShows(step.title) : !dockShows("Stopped Song"); };
    ASSERT_TRUE(foundation::RunLoop::main().runUntil(arrived, 10s));
    if (step.title) {
      EXPECT_TRUE(logged(std::string("Started song \"") + step.title + "\""));
    }
    // A rating notification is always shown: whatever the song's start showed comes before it.
    app().notificationSystem()->showNotificationForSong(marker, Song::kReviewLiked);
    const auto shown = server.waitFor(received + (step.announced ? 2 : 1));
    ASSERT_EQ(shown.size(), received + (step.announced ? 2 : 1));
    if (step.announced) {
      EXPECT_EQ(shown[received].summary, step.title);
      ++received;
    }
    EXPECT_NE(shown[received].body.find("marker"), std::string::npos) << shown[received].summary;
    ++received;
  }
  EXPECT_EQ(player->song(), nullptr);
  player->setPlaybackState(MusicPlayer::kStopped);
}

// A new song reaches its listeners in a fixed order: the log names it first, the status menu shows
// it before the dock menu does, and the desktop is told after both. What the others show is read at
// the moment the status menu's title turns to the song. The desktop's part is seen in the log: without
// a session bus the notification framework logs at once that it could not hand the song on.
TEST(AppControllerTest, ANewSongIsLoggedThenShownInTheStatusMenuBeforeTheDockAndTheDesktop) {
  const auto player = app().musicPlayer();
  auto service = std::make_shared<MusicService>(foundation::Url::fromString("https://radio.example.com/"));
  service->setTitle("Radio");
  player->setService(service);  // the status menu shows a song only under its service
  player->setPlaybackState(MusicPlayer::kPlaying);
  foundation::testing::ScopedEnvironment environment;
  environment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quellora-test-bus");
  // What the player still has to tell its listeners (here and from earlier tests) goes first.
  const auto drained = std::make_shared<bool>(false);
  foundation::DispatchQueue::main().async([drained] { *drained = true; });
  ASSERT_TRUE(foundation::RunLoop::main().runUntil([&] { return *drained; }, 10s));
  // A notification handed on (to a bus that is not there): the framework logs a refusal once until
  // one gets through.
  auto marker = std::make_shared<Song>();
  marker->setTitle("marker");
  app().notificationSystem()->showNotificationForSong(marker, Song::kReviewLiked);
  environment.set("DBUS_SESSION_BUS_ADDRESS", "");
  environment.unset("XDG_RUNTIME_DIR");

  const std::string title = "Order Song";
  const std::string started = "Started song \"" + title + "\"";
  const std::string refused = "[Notifications] Notification not shown: there is no session bus";
  const std::size_t logStart = logText().size();
  const auto loggedSinceStart = [&](const std::string& line) { return logText().find(line, logStart); };
  std::vector<std::string> seen;
  NowPlayingTitleProbe::shown = [&](const std::string& shown) {
    if (shown != title) return;
    const auto yesNo = [](bool value) { return value ? "yes" : "no"; };
    seen.push_back(std::string("logged ") + yesNo(loggedSinceStart(started) != std::string::npos) + ", dock " +
                   yesNo(dockShows(title)) + ", desktop " + yesNo(loggedSinceStart(refused) != std::string::npos));
  };
  struct ProbeEnd {
    ~ProbeEnd() { NowPlayingTitleProbe::shown = nullptr; }
  } probeEnd;

  auto song = std::make_shared<Song>();
  song->setTitle(title);
  song->setArtist(std::string("The Band"));
  player->setSong(song);
  ASSERT_TRUE(foundation::RunLoop::main().runUntil([&] { return dockShows(title); }, 10s));
  EXPECT_EQ(seen, std::vector<std::string>{"logged yes, dock no, desktop no"});
  const std::size_t startedAt = loggedSinceStart(started);
  const std::size_t refusedAt = loggedSinceStart(refused);
  ASSERT_NE(startedAt, std::string::npos);
  ASSERT_NE(refusedAt, std::string::npos);
  EXPECT_LT(startedAt, refusedAt);

  player->setSong(nullptr);
  ASSERT_TRUE(foundation::RunLoop::main().runUntil([&] { return !dockShows(title); }, 10s));
  player->setPlaybackState(MusicPlayer::kStopped);
}

TEST(AppControllerTest, DeviceErrorShowsAnAlert) {
  AlertRecorder alerts;
  auto device = std::make_shared<AudioDevice>(std::weak_ptr<AudioSubsystem>(), "Kitchen", "AABB@Kitchen", false);
  foundation::NotificationCenter::defaultCenter().post(kAudioDeviceDidErrorNotification, device,
                                                       {{"message", "RTSP/1.0 453 Not Enough Bandwidth"}});
  EXPECT_EQ(alerts.shown, (std::vector<std::string>{
                              "Oops! / There was a problem sending audio to the device \"Kitchen\": RTSP/1.0 453 "
                              "Not Enough Bandwidth"}));
}

// The whole road of a password demand: the speaker refuses ANNOUNCE, the device posts
// "AudioDeviceNeedsPassword", the application controller puts up the prompt, and what the user
// answers reaches the device: the typed password (the speaker then takes the session) or a Cancel
// (the device is disabled without an alert). A wrong password is asked for again.
TEST(AppControllerTest, ASpeakerAskingForAPasswordGetsTheAnswerOfThePrompt) {
  struct Case {
    const char* name;
    std::vector<std::string> typed;  // one per prompt; empty: Cancel
    bool streams;
  };
  const Case cases[] = {
      {"the right password", {"s3cret"}, true},
      {"a wrong one, then the right one", {"wrong", "s3cret"}, true},
      {"Cancel", {""}, false},
  };
  auto subsystem =
      std::dynamic_pointer_cast<AirPlayAudioSubsystem>(AudioController::sharedController()->audioSubsystems().at(1));
  ASSERT_TRUE(subsystem);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AlertRecorder alerts;
    auto speaker = test::FakeSpeaker::start([](const test::SpeakerRequest& request) -> std::vector<std::string> {
      const std::string uri = request.header.substr(request.method.size() + 1,
                                                    request.header.find(" RTSP/1.0") - request.method.size() - 1);
      const std::string expected = AirPlayRTSP::digestResponse(request.method, uri, "raop", "n0nce", "s3cret", false);
      if (request.value("Authorization").find("response=\"" + expected + "\"") == std::string::npos) {
        return {"RTSP/1.0 401 Unauthorized\r\nCSeq: " + std::to_string(request.sequence) +
                "\r\nWWW-Authenticate: Digest realm=\"raop\", nonce=\"n0nce\"\r\n\r\n"};
      }
      return {test::okAnswer(request, request.method == "SETUP" ? "Session: 1\r\n" : "")};
    });
    ASSERT_TRUE(speaker);
    std::vector<std::string> prompts;
    appkit::Application::sharedApplication()->setModalWindowResponder([&](appkit::Window& window) {
      auto description = testing::viewWithIdentifier<appkit::TextField>(*window.contentView(), "descriptionField");
      prompts.push_back(window.title() + " / " + (description ? description->stringValue() : std::string()));
      const std::string& answer = c.typed.at(std::min(prompts.size(), c.typed.size()) - 1);
      if (!answer.empty()) {
        testing::typePasswordAndAccept(window, answer);
      } else if (auto cancel = testing::viewWithIdentifier<appkit::Button>(*window.contentView(), "cancelButton")) {
        cancel->performClick(nullptr);
      }
      if (window.isVisible()) appkit::Application::sharedApplication()->abortModal();  // never left waiting
    });
    const std::uint16_t port = speaker->port();
    auto device = AirPlayAudioDevice::initWithSubsystemNetService(
        subsystem, bonjour::NetService::resolved("local.", "_raop._tcp.", "0A1B2C3D4E5F@Porch", "127.0.0.1", port,
                                                 {*sockets::SocketAddress::fromHost("127.0.0.1", port)}, {}));
    subsystem->addAudioDevice(device);
    device->setEnabled(true);
    device->prepareAudioStream(nullptr);
    const bool settled = foundation::RunLoop::main().runUntil(
        [&] { return device->connectionState() == AirPlayAudioDevice::kStreaming || !device->isEnabled(); }, 30s);
    appkit::Application::sharedApplication()->setModalWindowResponder(nullptr);
    EXPECT_TRUE(settled);
    const std::string prompt = "AirPlay Device Password / The AirPlay device \"Porch\" requires a password.";
    EXPECT_EQ(prompts, std::vector<std::string>(c.typed.size(), prompt));
    EXPECT_EQ(device->connectionState() == AirPlayAudioDevice::kStreaming, c.streams);
    EXPECT_EQ(device->isEnabled(), c.streams);
    EXPECT_EQ(device->authenticationPassword(), c.streams ? std::optional<std::string>("s3cret") : std::nullopt);
    EXPECT_TRUE(alerts.shown.empty());
    device->endAudioStream();
    subsystem->removeAudioDevice(device);
  }
}

struct UploadCase {
  const char* name;
  std::function<std::optional<std::string>(const std::string&)> server;  // none: no server at all
  std::string expectedAlert;
};

TEST(AppControllerTest, LogUploadNeverHoldsUpTheMainThread) {
  const UploadCase cases[] = {
      {"accepted", [](const std::string&) { return TestHttpServer::reply("200 OK", "Thanks for the log"); },
       "Log file sent / Thanks!"},
      {"refused with 500", [](const std::string&) { return TestHttpServer::reply("500 Internal Server Error", "no"); },
       "The log file could not be sent / The server answered 500."},
      {"slow, then accepted",
       [](const std::string&) {
         std::this_thread::sleep_for(1500ms);
         return TestHttpServer::reply("200 OK", "late");
       },
       "Log file sent / Thanks!"},
      {"no server", nullptr, "The log file could not be sent / The server could not be reached."},
  };
  LogMessage(5, "a line to send");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TestHttpServer> server;
    int port = 0;
    if (c.server) {
      server = std::make_unique<TestHttpServer>(c.server);
      port = server->port();
    } else {
      TestHttpServer closed([](const std::string&) { return std::nullopt; });
      port = closed.port();
    }
    foundation::UserDefaults::standardUserDefaults()->setObject(
        "http://127.0.0.1:" + std::to_string(port) + "/post.php", AppController::kFeedbackURLKey);
    AlertRecorder alerts;
    // A timer on the main queue keeps firing while the upload waits.
    int ticks = 0;
    std::function<void()> tick = [&] {
      ++ticks;
      if (alerts.shown.empty()) foundation::DispatchQueue::main().after(20ms, tick);
    };
    foundation::DispatchQueue::main().after(20ms, tick);
    app().sendLogFile(nullptr);
    EXPECT_TRUE(alerts.shown.empty());  // nothing waits for the server here
    ASSERT_TRUE(foundation::RunLoop::main().runUntil([&] { return !alerts.shown.empty(); }, 20s));
    EXPECT_EQ(alerts.shown.front(), c.expectedAlert);
    if (std::string(c.name) == "slow, then accepted") {
      EXPECT_GE(ticks, 20);
    }
    if (server) {
      ASSERT_EQ(server->requests().size(), 1u);
      const std::string request = server->requests().front();
      EXPECT_NE(request.find("boundary=0xKhTmLbOuNdArY"), std::string::npos);
      EXPECT_NE(request.find("name=\"UserFile\"; filename=\"test.bin\""), std::string::npos);
    }
    foundation::RunLoop::main().runFor(50ms);
  }
}

}  // namespace
}  // namespace quellora
