#include "app/AppController.h"

#include "app/Command.h"
#include "app/CommandCenter.h"
#include "app/Logging.h"
#include "app/MusicPlayer.h"
#include "app/Song.h"
#include "app/ZVApplicationSupport.h"
#include "app/ZVLocalized.h"
#include "appkit/Alert.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/Window.h"
#include "appkit/Workspace.h"
#include "audio/AudioController.h"
#include "crashkit/CrashReportingManager.h"
#include "crashkit/SystemProfile.h"
#include "foundation/FileManager.h"
#include "foundation/Bundle.h"
#include "foundation/DispatchQueue.h"
#include "foundation/StringReading.h"
#include "foundation/UserDefaults.h"
#include "ui/CredentialsWindowController.h"
#include "ui/DockIconMenuController.h"
#include "ui/KeyboardShortcutSystem.h"
#include "ui/MainMenuController.h"
#include "ui/MediaKeySystem.h"
#include "ui/NewsController.h"
#include "ui/NotificationSystem.h"
#include "ui/PreferencesWindowController.h"
#include "ui/StatusItemMenuController.h"
#include "ui/UpdateSystem.h"
#include "ui/remote/RemoteControlSystem.h"

namespace quellora {

namespace {

constexpr std::uint64_t kCommandKeyMask = 0x100000;

// A setting of the user's, else the bundle's Info.plist value of the same key.
std::optional<std::string> settingOrInfo(const char* key) {
  // Presence alone decides: whatever string the user default yields, even an empty one, hides the
  // Info.plist value.
  if (auto value = foundation::UserDefaults::standardUserDefaults()->stringForKey(key)) return value;
  return foundation::Bundle::main().objectForInfoDictionaryKey(key).stringValue();
}

void activate() { appkit::Application::sharedApplication()->activateIgnoringOtherApps(true); }

// Modal: the call returns only after the user has dismissed the alert, so whatever follows in the
// caller waits for that.
void runAlert(const std::string& message, const std::string& informative) {
  auto alert = std::make_shared<appkit::Alert>();
  alert->setMessageText(message);
  alert->setInformativeText(informative);
  alert->runModal();
}

}  // namespace

void AppController::registerClass() {
  foundation::registerClass(kClassName, [] {
    // The initialisation runs inside the factory and ahead of make_shared, so the log header and
    // the activation policy are in place before the first controller is constructed.
    foundation::initializeClass<AppController>([] {
      LogApplicationHeader();
      applyDockIconSetting();
    });
    return std::make_shared<AppController>();
  });
}

void AppController::applyDockIconSetting() {
  // A missing key reads as false and so gives the dock icon. Nothing here takes the Regular policy
  // back, so turning the setting on does not remove an icon already granted in this run.
  if (!foundation::UserDefaults::standardUserDefaults()->boolForKey(kHideDockIconKey)) {
    appkit::Application::sharedApplication()->setActivationPolicy(appkit::ApplicationActivationPolicy::Regular);
  }
}

const foundation::ActionTable& AppController::actionTable() const {
  // Built once, on the first call, from the base class's table plus these entries. An action
  // method that is not listed here cannot be found by name through this table.
  static const foundation::ActionTable table(foundation::Object::actionTable(), {
      {"goToLauncher:", &AppController::goToLauncher},
      {"latestNews:", &AppController::latestNews},
      {"preferences:", &AppController::preferences},
      {"sendLogFile:", &AppController::sendLogFile},
      {"showHelp:", &AppController::showHelp},
      {"showSong:", &AppController::showSong},
      {"welcome:", &AppController::welcome},
      {"toggleWindow:", &AppController::toggleWindow},
  });
  return table;
}

void AppController::applicationDidFinishLaunching(const std::string&) {
  // shared_from_this needs an object already owned by a shared_ptr, as the registered factory
  // provides; this set-up could not move into the constructor, where the call would throw.
  auto self = std::static_pointer_cast<AppController>(shared_from_this());
  ZVApplicationSupport::copyResourcesWithExtensionToFolder("js", "System");

  _musicPlayer = MusicPlayer::create();
  _musicPlayer->setDelegate(self);

  auto center = CommandCenter::sharedCenter();
  center->registerCommand(Command::commandWithIdentifierTarget("showSong", self));
  center->registerCommand(Command::commandWithIdentifierTarget("toggleWindow", self));
  center->registerCommand(Command::commandWithIdentifierTargetKeyModifier("goToLauncher", self, "l", kCommandKeyMask));

  // Order matters from here on: the window controller takes the player and the remote-control
  // system takes the audio controller, so each of those must be assigned before the object that
  // receives it, or a null pointer would be passed.
  _mainWindowController = MainWindowController::initWithMusicPlayer(_musicPlayer);
  _mainWindowController->setDelegate(self);
  _audioController = AudioController::sharedController();
  _updateSystem = UpdateSystem::create();
  _mainMenuController = std::make_shared<MainMenuController>(appkit::Application::sharedApplication()->mainMenu());
  _dockIconMenuController = std::make_shared<DockIconMenuController>();
  _statusItemMenuController = std::make_shared<StatusItemMenuController>();
  _keyboardShortcutSystem = std::make_shared<KeyboardShortcutSystem>();
  _mediaKeySystem = std::make_shared<MediaKeySystem>();
  _notificationSystem = NotificationSystem::create();
  _remoteControlSystem = RemoteControlSystem::create(_audioController);

  // The observer blocks hold the controller weakly. A strong pointer stored in the notification
  // center would keep the controller alive for as long as the observer stays registered; with a
  // weak one, a late notification simply finds nothing to lock.
  std::weak_ptr<AppController> weak = self;
  auto& notifications = foundation::NotificationCenter::defaultCenter();
  _observers.push_back(notifications.addObserver(
      kAudioDeviceDidErrorNotification, nullptr, [weak](const foundation::Notification& notification) {
        if (auto controller = weak.lock()) {
          // The cast is unchecked, so whoever posts this notification must pass an AudioDevice as
          // its object. A null object stays null, which both handlers allow for.
          controller->audioDeviceDidError(std::static_pointer_cast<AudioDevice>(notification.object), notification.userInfo);
        }
      }));
  _observers.push_back(notifications.addObserver(
      kAudioDeviceNeedsPasswordNotification, nullptr, [weak](const foundation::Notification& notification) {
        if (auto controller = weak.lock()) {
          controller->audioDeviceNeedsPassword(std::static_pointer_cast<AudioDevice>(notification.object),
                                               notification.userInfo);
        }
      }));

  // A failed start is only logged and launching goes on. The object stays in place, so the
  // player's callbacks can still be forwarded to it without a check.
  if (foundation::Error error; !_remoteControlSystem->start(&error)) {
    LogMessage(5, "Failed to start remote control server: %@", error.description());
  }
  // Scanning starts after the observers are registered, so an error or password request raised by
  // a device found early still reaches its handler.
  _audioController->scanForDevices();

  auto& crashReporting = crashkit::CrashReportingManager::sharedManager();
  // The delegate is handed over before startManager because the main window is shown from its
  // callback, showMainApplicationWindowForCrashManager. A missing identifier is passed on as an
  // empty string.
  crashReporting.configureWithIdentifierDelegate(settingOrInfo(kCrashReportingIdentifierKey).value_or(std::string()), self);
  crashReporting.startManager();
  crashReporting.setDebugLogEnabled(true);
  crashReporting.crashManager().setCrashManagerStatus(crashkit::CrashManagerStatus::AutoSend);
  crashkit::SystemProfile::sharedSystemProfile().startUsage();

  NewsController::checkForUpdates();
}

void AppController::showMainApplicationWindowForCrashManager(crashkit::CrashManager&) { showMainWindow(); }

// Gives the whole log or nothing: no log path, an unreadable file and text that is not UTF-8 all
// return nullopt.
std::optional<std::string> AppController::applicationLogForCrashManager(crashkit::CrashManager&) {
  const std::optional<std::string> path = LogFilePath();
  const std::optional<foundation::Data> bytes = path ? foundation::FileManager::readFile(*path) : std::nullopt;
  if (!bytes) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  // A single malformed sequence, such as a multi-byte character cut in half, discards the entire
  // text and not just the bad bytes.
  if (!foundation::isValidUtf8(text)) return std::nullopt;
  return text;
}

void AppController::showMainWindow() {
  // The first showing loads the window, its browser view and the start page.
  if (auto window = _mainWindowController->window()) window->makeKeyAndOrderFront(nullptr);
  activate();
}

// This can run although launching never finished, because the main loop may end first. The null
// checks and an empty observer list cover that case.
void AppController::applicationWillTerminate(const std::string&) {
  crashkit::SystemProfile::sharedSystemProfile().stopUsage();
  // Observers go first, so no device notification opens an alert or a prompt while the parts below
  // are being stopped.
  for (auto token : _observers) foundation::NotificationCenter::defaultCenter().removeObserver(token);
  _observers.clear();
  if (_remoteControlSystem) _remoteControlSystem->stop();
  if (_musicPlayer) _musicPlayer->disconnect();
  _statusItemMenuController = nullptr;  // takes the status item away
}

// Returning false tells the platform that the reopen request has been dealt with here, so it does
// no window handling of its own. The window is shown whether or not others are visible.
bool AppController::applicationShouldHandleReopen(appkit::Application&, bool) {
  _mainWindowController->showWindow(this);
  activate();
  return false;
}

// Null until launch has built the dock menu controller.
std::shared_ptr<appkit::Menu> AppController::applicationDockMenu(appkit::Application&) {
  return _dockIconMenuController ? _dockIconMenuController->menu() : nullptr;
}

void AppController::mainWindowControllerPopupWindowForURL(MainWindowController&, const foundation::Url& url) {
  appkit::Workspace::sharedWorkspace().openURL(url.absoluteString());
}

// The receivers are called one after another on the caller's thread. Launch must have built them
// all before the player reports a service, since none is checked here.
void AppController::musicPlayerDidStartMusicService(MusicPlayer& player, const std::shared_ptr<MusicService>& service) {
  _audioController->musicPlayerDidStartMusicService(player, service);
  _remoteControlSystem->musicPlayerDidStartMusicService(player, service);
  _dockIconMenuController->musicPlayerDidStartMusicService(player, service);
  _mainWindowController->musicPlayerDidStartMusicService(player, service);
  _mainMenuController->musicPlayerDidStartMusicService(player, service);
  _statusItemMenuController->musicPlayerDidStartMusicService(player, service);
}

// A null song is still forwarded to every receiver; only the log line and the notification are
// skipped for it.
void AppController::musicPlayerDidStartSong(MusicPlayer& player, const std::shared_ptr<Song>& song) {
  if (song) LogMessage(5, "Started song \"%@\"", song->title().value_or(std::string()));
  _audioController->musicPlayerDidStartSong(player, song);
  _remoteControlSystem->musicPlayerDidStartSong(player, song);
  // applicationWillTerminate clears this member, so a song change that arrives after that must
  // find the null check.
  if (_statusItemMenuController) _statusItemMenuController->musicPlayerDidStartSong(player, song);
  _dockIconMenuController->musicPlayerDidStartSong(player, song);
  _mediaKeySystem->musicPlayerDidStartSong(player, song);
  // The state is read at this moment, so a song that starts while the state is anything but 1
  // raises no notification.
  if (song && player.playbackState() == 1) _notificationSystem->showNotificationForSong(song, false);
}

void AppController::musicPlayerDidUpdateCommands(MusicPlayer& player,
                                                 const std::vector<std::shared_ptr<Command>>& commands) {
  _remoteControlSystem->musicPlayerDidUpdateCommands(player, commands);
}

void AppController::musicPlayerDidChangePlaybackState(MusicPlayer& player, std::int32_t state) {
  _remoteControlSystem->musicPlayerDidChangePlaybackState(player, state);
  _mediaKeySystem->musicPlayerDidChangePlaybackState(player, state);
}

void AppController::musicPlayerWillUpdateSongReview(MusicPlayer&, const std::shared_ptr<Song>& song,
                                                    std::int32_t review) {
  _notificationSystem->showNotificationForSong(song, review);
}

void AppController::musicPlayerDidRateSong(MusicPlayer& player, const std::shared_ptr<Song>& song) {
  _remoteControlSystem->musicPlayerDidRateSong(player, song);
}

// An open menu tracks the mouse in an event loop of its own, so it is closed before an alert or
// password window needs the user's input. Controllers that do not exist yet, or no longer do, are
// passed over.
void AppController::closeAllMenus() {
  if (_mainMenuController && _mainMenuController->menu()) _mainMenuController->menu()->cancelTrackingWithoutAnimation();
  if (_statusItemMenuController && _statusItemMenuController->menu()) {
    _statusItemMenuController->menu()->cancelTrackingWithoutAnimation();
  }
}

void AppController::audioDeviceDidError(const std::shared_ptr<AudioDevice>& device,
                                        const foundation::Dictionary& userInfo) {
  closeAllMenus();
  auto message = userInfo.find("message");
  // A missing or non-text "message" becomes an empty string and the alert still appears. For a
  // device "Kitchen" and the message "timeout" it ends in: to the device "Kitchen": timeout. The
  // numbered placeholders let a translation swap the two.
  const std::string text = message != userInfo.end() ? message->second.stringValue().value_or(std::string()) : std::string();
  runAlert("Oops!", ZVLocalized::stringWithFormat("There was a problem sending audio to the device \"%1$@\": %2$@",
                                                  device ? device->deviceName() : std::string(), text));
}

void AppController::audioDeviceNeedsPassword(const std::shared_ptr<AudioDevice>& device,
                                             const foundation::Dictionary& userInfo) {
  if (!device) return;
  auto retry = userInfo.find("retryCount");
  const auto retryCount = static_cast<unsigned>(retry != userInfo.end() ? std::max<std::int64_t>(0, retry->second.integerValue()) : 0);
  auto prompt = std::make_shared<CredentialsWindowController>(device->deviceName(), device->deviceIdentifier());
  prompt->setTitle(ZVLocalized::stringWithKey("AirPlay Device Password"));
  prompt->setText(ZVLocalized::stringWithFormat("The AirPlay device \"%@\" requires a password.", device->deviceName()));
  auto self = std::static_pointer_cast<AppController>(shared_from_this());
  prompt->setWillDisplayWindow([self] {
    self->closeAllMenus();
    self->_mainWindowController->showWindow(self.get());
  });
  prompt->fetchPasswordWithRetryCount(retryCount, [prompt, device](bool accepted) {
    if (accepted) {
      device->continueWithPassword(prompt->password().value_or(std::string()));
    } else {
      device->cancelAuthentication();
    }
  });
}

void AppController::goToLauncher(foundation::Object* sender) {
  activate();
  _mainWindowController->showBookmarks(sender);
}

void AppController::latestNews(foundation::Object*) { NewsController::showLast(); }

void AppController::preferences(foundation::Object*) {
  // Without a shared controller no window opens, but the application is still brought to the
  // front.
  if (auto controller = PreferencesWindowController::sharedController()) controller->showWindow(this);
  activate();
}

void AppController::welcome(foundation::Object*) { NewsController::showFirst(); }

void AppController::sendLogFile(foundation::Object*) {
  // Logged before the upload is queued, so the message precedes the reading of the file.
  LogMessage(5, "Sending log file");
  // Read here and captured by value, because the block runs after this method has returned.
  const std::string address = settingOrInfo(kFeedbackURLKey).value_or(std::string());
  // The upload runs beside the main thread: a slow server never freezes the window or the page.
  foundation::DispatchQueue::global().async([address] {
    long status = 0;
    std::optional<std::string> reply = UploadLogFile(address, &status);
    // Alerts belong on the main thread, so the result goes back there. The reply and status are
    // copied, since the worker's locals are gone by the time this block runs.
    foundation::DispatchQueue::main().async([reply, status] {
      LogMessage(5, "Server responded: %@", reply ? *reply : std::string("(no reply)"));
      // Any 2xx status counts as success. A 404 gives "The server answered 404.", while a status
      // still at its initial 0 means no answer came and gives the "could not be reached" text.
      if (status >= 200 && status < 300) {
        runAlert("Log file sent", "Thanks!");
      } else {
        runAlert("The log file could not be sent",
                 status ? ZVLocalized::stringWithFormat("The server answered %ld.", status)
                        : ZVLocalized::stringWithKey("The server could not be reached."));
      }
    });
  });
}

void AppController::showHelp(foundation::Object*) {
  // With neither a user setting nor an Info.plist value the action does nothing.
  if (auto address = settingOrInfo(kHelpURLKey)) appkit::Workspace::sharedWorkspace().openURL(*address);
}

void AppController::showSong(foundation::Object*) {
  // The conditional yields a temporary, which the const reference keeps alive until the method
  // returns. No player and no song both end in the beep.
  const auto& song = _musicPlayer ? _musicPlayer->song() : nullptr;
  if (!song) {
    appkit::Application::beep();
    return;
  }
  _notificationSystem->showNotificationForSong(song, true);
}

// Closes the window only when it is already the application's main window and the request did not
// come from a menu item. A menu pick therefore always shows it, and a window lying behind another
// is brought forward first and closed by the next toggle.
void AppController::toggleWindow(foundation::Object* sender) {
  auto window = _mainWindowController->window();
  // A null sender casts to null and so counts as not coming from a menu.
  const bool fromMenu = dynamic_cast<appkit::MenuItem*>(sender) != nullptr;
  if (window && window == appkit::Application::sharedApplication()->mainWindow() && !fromMenu) {
    // Goes through the controller's own close handling and ignores the returned answer.
    _mainWindowController->windowShouldClose(*window);
    return;
  }
  activate();
  _mainWindowController->showWindow(this);
  if (window) window->makeKeyAndOrderFront(nullptr);
}

}  // namespace quellora
