// The application controller without a browser: what it registers and builds at launch, the
// Hide Dock Icon setting, toggling and showing the window, the song request, the device alert, and
// the log upload that never holds up the main thread.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "BundleEnvironment.h"
#include "app/AppController.h"
#include "app/Command.h"
#include "app/CommandCenter.h"
#include "app/Logging.h"
#include "app/MusicPlayer.h"
#include "app/Song.h"
#include "appkit/Alert.h"
#include "appkit/Application.h"
#include "appkit/MenuItem.h"
#include "appkit/Window.h"
#include "audio/AudioDevice.h"
#include "foundation/DispatchQueue.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Object.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "platform/foundation/url/TestHttpServer.h"

namespace quellora {
namespace {

using namespace std::chrono_literals;
using foundation::testing::TestHttpServer;

// One launched controller for the program: launching registers commands for the process's life.
class LaunchedApplication : public testing::BundleEnvironment {
 public:
  LaunchedApplication()
      : BundleEnvironment("42", {QUELLORA_RESOURCES_DIR "/MainWindow.json", QUELLORA_RESOURCES_DIR "/BookmarkView.json",
                                 QUELLORA_RESOURCES_DIR "/NewsWindow.json", QUELLORA_RESOURCES_DIR "/CredentialsWindow.json",
                                 QUELLORA_RESOURCES_DIR "/en.lproj"}) {}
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

TEST(AppControllerTest, DeviceErrorShowsAnAlert) {
  AlertRecorder alerts;
  auto device = std::make_shared<AudioDevice>(std::weak_ptr<AudioSubsystem>(), "Kitchen", "AABB@Kitchen", false);
  foundation::NotificationCenter::defaultCenter().post(kAudioDeviceDidErrorNotification, device,
                                                       {{"message", "RTSP/1.0 453 Not Enough Bandwidth"}});
  EXPECT_EQ(alerts.shown, (std::vector<std::string>{
                              "Oops! / There was a problem sending audio to the device \"Kitchen\": RTSP/1.0 453 "
                              "Not Enough Bandwidth"}));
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
