#include "app/StartupController.h"

#include "app/Logging.h"
#include "app/ZVApplicationSupport.h"
#include "appkit/Window.h"
#include "appkit/Workspace.h"
#include "audio/AudioController.h"
#include "ui/KeyboardShortcutSystem.h"
#include "ui/MediaKeySystem.h"
#include "ui/NewsController.h"
#include "ui/remote/RemoteControlSystem.h"

namespace quellora {

void StartupController::registerClass() {
  foundation::registerClass(kClassName, [] { return std::make_shared<StartupController>(); });
}

void StartupController::applicationDidFinishLaunching(const std::string&) {
  ZVApplicationSupport::copyResourcesWithExtensionToFolder("js", "System");
  auto self = std::dynamic_pointer_cast<StartupController>(shared_from_this());
  _player = MusicPlayer::create();
  AudioController::sharedController()->scanForDevices();
  _player->setDelegate(self);
  _remoteControlSystem = RemoteControlSystem::create();
  if (foundation::Error error; !_remoteControlSystem->start(&error)) {
    LogMessage(5, "Failed to start remote control server: %@", error.description());
  }
  _keyboardShortcutSystem = std::make_shared<KeyboardShortcutSystem>();
  _mediaKeySystem = std::make_shared<MediaKeySystem>();
  _mainWindowController = MainWindowController::initWithMusicPlayer(_player);
  _mainWindowController->setDelegate(self);
  // The first showing loads the window, its browser view and the start page.
  if (auto window = _mainWindowController->window()) window->makeKeyAndOrderFront(nullptr);
  appkit::Application::sharedApplication()->activateIgnoringOtherApps(true);
  NewsController::checkForUpdates();
}

void StartupController::applicationWillTerminate(const std::string&) {
  if (_remoteControlSystem) _remoteControlSystem->stop();
  if (_player) _player->disconnect();
}

void StartupController::musicPlayerDidStartMusicService(MusicPlayer& player,
                                                        const std::shared_ptr<MusicService>& service) {
  if (_mainWindowController) _mainWindowController->musicPlayerDidStartMusicService(player, service);
  if (_remoteControlSystem) _remoteControlSystem->musicPlayerDidStartMusicService(player, service);
}

void StartupController::musicPlayerDidChangePlaybackState(MusicPlayer& player, std::int32_t state) {
  if (_mediaKeySystem) _mediaKeySystem->musicPlayerDidChangePlaybackState(player, state);
  if (_remoteControlSystem) _remoteControlSystem->musicPlayerDidChangePlaybackState(player, state);
}

void StartupController::musicPlayerDidStartSong(MusicPlayer& player, const std::shared_ptr<Song>& song) {
  if (_mediaKeySystem) _mediaKeySystem->musicPlayerDidStartSong(player, song);
  if (_remoteControlSystem) _remoteControlSystem->musicPlayerDidStartSong(player, song);
}

void StartupController::musicPlayerDidRateSong(MusicPlayer& player, const std::shared_ptr<Song>& song) {
  if (_remoteControlSystem) _remoteControlSystem->musicPlayerDidRateSong(player, song);
}

void StartupController::musicPlayerDidUpdateCommands(MusicPlayer& player,
                                                     const std::vector<std::shared_ptr<Command>>& commands) {
  if (_remoteControlSystem) _remoteControlSystem->musicPlayerDidUpdateCommands(player, commands);
}

void StartupController::mainWindowControllerPopupWindowForURL(MainWindowController&, const foundation::Url& url) {
  appkit::Workspace::sharedWorkspace().openURL(url.absoluteString());
}

}  // namespace quellora
