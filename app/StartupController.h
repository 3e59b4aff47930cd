#pragma once
// The application's delegate until the application controller takes its place: at launch it
// makes the music player and the main window's controller and shows the main window; it passes
// the player's new services to the window and opens the pages' popups in the user's browser; at
// quit it disconnects the player. The remote-control server follows the player from launch on.

#include <memory>
#include <string>

#include "app/MusicPlayer.h"
#include "app/MusicPlayerDelegate.h"
#include "appkit/Application.h"
#include "foundation/Object.h"
#include "ui/MainWindowController.h"

namespace quellora {

class DockIconMenuController;
class KeyboardShortcutSystem;
class MainMenuController;
class MediaKeySystem;
class RemoteControlSystem;
class StatusItemMenuController;

class StartupController : public foundation::Object,
                          public appkit::ApplicationDelegate,
                          public MusicPlayerDelegate,
                          public MainWindowControllerDelegate {
 public:
  static constexpr const char* kClassName = "StartupController";

  // Makes the class known to interface files.
  static void registerClass();

  const std::shared_ptr<MusicPlayer>& player() const { return _player; }
  const std::shared_ptr<MainWindowController>& mainWindowController() const { return _mainWindowController; }

  // ApplicationDelegate
  void applicationDidFinishLaunching(const std::string& notificationName) override;
  void applicationWillTerminate(const std::string& notificationName) override;
  std::shared_ptr<appkit::Menu> applicationDockMenu(appkit::Application& application) override;
  // MusicPlayerDelegate
  void musicPlayerDidStartMusicService(MusicPlayer& player, const std::shared_ptr<MusicService>& service) override;
  // What plays is shown with the media keys' player on the desktop.
  void musicPlayerDidChangePlaybackState(MusicPlayer& player, std::int32_t state) override;
  void musicPlayerDidStartSong(MusicPlayer& player, const std::shared_ptr<Song>& song) override;
  void musicPlayerDidRateSong(MusicPlayer& player, const std::shared_ptr<Song>& song) override;
  void musicPlayerDidUpdateCommands(MusicPlayer& player, const std::vector<std::shared_ptr<Command>>& commands) override;
  // MainWindowControllerDelegate
  void mainWindowControllerPopupWindowForURL(MainWindowController& controller, const foundation::Url& url) override;

  // The actions of the commands "toggleWindow" and "goToLauncher". A menu item only ever brings
  // the window forward; other senders (shortcuts, remote clients) hide it while it is the main
  // window.
  void toggleWindow(foundation::Object* sender);
  void goToLauncher(foundation::Object* sender);
  const foundation::ActionTable& actionTable() const override;

 private:
  std::shared_ptr<MusicPlayer> _player;
  std::shared_ptr<MainWindowController> _mainWindowController;
  std::shared_ptr<KeyboardShortcutSystem> _keyboardShortcutSystem;
  std::shared_ptr<MediaKeySystem> _mediaKeySystem;
  std::shared_ptr<RemoteControlSystem> _remoteControlSystem;
  std::shared_ptr<MainMenuController> _mainMenuController;
  std::shared_ptr<DockIconMenuController> _dockIconMenuController;
  std::shared_ptr<StatusItemMenuController> _statusItemMenuController;
};

}  // namespace quellora
