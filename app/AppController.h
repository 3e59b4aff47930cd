#pragma once
// The application's delegate, made by the main interface file. At launch it builds every
// long-lived part of the program in a fixed order and keeps it for the life of the process; then it
// is the hub through which the player's events reach the audio router, the remote-control server,
// the menus, the main window, the media keys' desktop player and the notifications, and it answers the
// speakers' requests for the user's attention (an error alert, a password prompt). It carries the
// application-wide actions: show the song, toggle the window, go to the launcher, preferences,
// news, help, send the log file. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/MusicPlayerDelegate.h"
#include "crashkit/CrashReportingDelegate.h"
#include "appkit/Application.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Object.h"
#include "ui/MainWindowController.h"

namespace quellora {

class AudioController;
class AudioDevice;
class DockIconMenuController;
class KeyboardShortcutSystem;
class MainMenuController;
class MediaKeySystem;
class MusicPlayer;
class NotificationSystem;
class RemoteControlSystem;
class StatusItemMenuController;
class UpdateSystem;

class AppController : public foundation::Object,
                      public appkit::ApplicationDelegate,
                      public MusicPlayerDelegate,
                      public MainWindowControllerDelegate,
                      public crashkit::CrashReportingDelegate {
 public:
  static constexpr const char* kClassName = "AppController";
  static constexpr const char* kHideDockIconKey = "Hide Dock Icon";
  // Settings (user defaults) for the two web addresses the program knows; Info.plist keys of the
  // same names give their values when the user has set none.
  static constexpr const char* kHelpURLKey = "HelpURL";
  static constexpr const char* kFeedbackURLKey = "FeedbackURL";
  static constexpr const char* kCrashReportingIdentifierKey = "CrashReportingIdentifier";

  // Makes the class known to interface files; its first instance runs the class initialisation
  // (the log's header lines, the activation policy).
  static void registerClass();
  // With "Hide Dock Icon" off (or absent) the application gets a dock icon and a menu bar; with it
  // on, the policy stays the one the information property list gives.
  static void applyDockIconSetting();

  // appkit::ApplicationDelegate
  void applicationDidFinishLaunching(const std::string& notificationName) override;
  void applicationWillTerminate(const std::string& notificationName) override;
  bool applicationShouldHandleReopen(appkit::Application& application, bool hasVisibleWindows) override;
  std::shared_ptr<appkit::Menu> applicationDockMenu(appkit::Application& application) override;

  // crashkit::CrashReportingDelegate: the main window is first shown once any pending crash report
  // has been dealt with; reports carry the log file's text.
  void showMainApplicationWindowForCrashManager(crashkit::CrashManager& manager) override;
  std::optional<std::string> applicationLogForCrashManager(crashkit::CrashManager& manager) override;

  // MainWindowControllerDelegate
  void mainWindowControllerPopupWindowForURL(MainWindowController& controller, const foundation::Url& url) override;

  // MusicPlayerDelegate
  void musicPlayerDidStartMusicService(MusicPlayer& player, const std::shared_ptr<MusicService>& service) override;
  void musicPlayerDidStartSong(MusicPlayer& player, const std::shared_ptr<Song>& song) override;
  void musicPlayerDidUpdateCommands(MusicPlayer& player, const std::vector<std::shared_ptr<Command>>& commands) override;
  void musicPlayerDidChangePlaybackState(MusicPlayer& player, std::int32_t state) override;
  void musicPlayerWillUpdateSongReview(MusicPlayer& player, const std::shared_ptr<Song>& song,
                                       std::int32_t review) override;
  void musicPlayerDidRateSong(MusicPlayer& player, const std::shared_ptr<Song>& song) override;

  // "AudioDeviceDidError" and "AudioDeviceNeedsPassword" (object: the device).
  void audioDeviceDidError(const std::shared_ptr<AudioDevice>& device, const foundation::Dictionary& userInfo);
  void audioDeviceNeedsPassword(const std::shared_ptr<AudioDevice>& device, const foundation::Dictionary& userInfo);
  void closeAllMenus();

  // Actions.
  void goToLauncher(foundation::Object* sender);
  void latestNews(foundation::Object* sender);
  void preferences(foundation::Object* sender);
  void sendLogFile(foundation::Object* sender);
  void showHelp(foundation::Object* sender);
  void showSong(foundation::Object* sender);
  void welcome(foundation::Object* sender);
  void toggleWindow(foundation::Object* sender);
  const foundation::ActionTable& actionTable() const override;

  const std::shared_ptr<MusicPlayer>& musicPlayer() const { return _musicPlayer; }
  const std::shared_ptr<MainWindowController>& mainWindowController() const { return _mainWindowController; }
  const std::shared_ptr<RemoteControlSystem>& remoteControlSystem() const { return _remoteControlSystem; }
  const std::shared_ptr<NotificationSystem>& notificationSystem() const { return _notificationSystem; }

 private:
  void showMainWindow();

  std::shared_ptr<MusicPlayer> _musicPlayer;
  std::shared_ptr<MainWindowController> _mainWindowController;
  std::shared_ptr<MainMenuController> _mainMenuController;
  std::shared_ptr<DockIconMenuController> _dockIconMenuController;
  std::shared_ptr<StatusItemMenuController> _statusItemMenuController;
  std::shared_ptr<AudioController> _audioController;
  std::shared_ptr<KeyboardShortcutSystem> _keyboardShortcutSystem;
  std::shared_ptr<MediaKeySystem> _mediaKeySystem;
  std::shared_ptr<NotificationSystem> _notificationSystem;
  std::shared_ptr<RemoteControlSystem> _remoteControlSystem;
  std::shared_ptr<UpdateSystem> _updateSystem;
  std::vector<foundation::ObserverToken> _observers;
};

}  // namespace quellora
