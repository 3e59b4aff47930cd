/*
 * Builds the player and the parts around it at launch, then relays the player's events to them.
 * The player reports to this object as its delegate, and each callback hands its arguments on
 * unchanged to the parts concerned with that event. The delegate is set before most of those parts
 * exist, so every relay tests its receivers for null. The window commands take a separate path:
 * they are registered with this object as target, and the action table ties action names to the
 * two methods at the end.
 */
#include "app/StartupController.h"

#include "app/CommandCenter.h"
#include "app/Logging.h"
#include "app/ZVApplicationSupport.h"
#include "appkit/Menu.h"
#include "appkit/Window.h"
#include "appkit/Workspace.h"
#include "audio/AudioController.h"
#include "ui/DockIconMenuController.h"
#include "ui/KeyboardShortcutSystem.h"
#include "ui/MainMenuController.h"
#include "ui/MediaKeySystem.h"
#include "ui/NewsController.h"
#include "ui/StatusItemMenuController.h"
#include "ui/remote/RemoteControlSystem.h"

namespace quellora {

// The factory hands out a shared_ptr, which the launch code relies on when it calls
// shared_from_this.
void StartupController::registerClass() {
  foundation::registerClass(kClassName, [] { return std::make_shared<StartupController>(); });
}

void StartupController::applicationDidFinishLaunching(const std::string&) {
  // Runs at every launch, before the window loads its first page, so a bundled script replaces the
  // per-user copy of the same name and changes made to that copy are lost.
  ZVApplicationSupport::copyResourcesWithExtensionToFolder("js", "System");
  // Works only while a shared_ptr owns this object. The cast restores the full type, since the
  // same pointer serves below as player delegate, command target and window delegate.
  auto self = std::dynamic_pointer_cast<StartupController>(shared_from_this());
  _player = MusicPlayer::create();
  AudioController::sharedController()->scanForDevices();
  _player->setDelegate(self);
  _remoteControlSystem = RemoteControlSystem::create();
  // A failed start is logged and launch goes on. The member stays set, so later player events are
  // still relayed to the remote control system.
  if (foundation::Error error; !_remoteControlSystem->start(&error)) {
    LogMessage(5, "Failed to start remote control server: %@", error.description());
  }
  auto commands = CommandCenter::sharedCenter();
  commands->registerCommand(Command::commandWithIdentifierTarget("toggleWindow", self));
  commands->registerCommand(Command::commandWithIdentifierTargetKeyModifier("goToLauncher", self, "l", 0x100000));
  _keyboardShortcutSystem = std::make_shared<KeyboardShortcutSystem>();
  _mediaKeySystem = std::make_shared<MediaKeySystem>();
  _mainWindowController = MainWindowController::initWithMusicPlayer(_player);
  // Set before the window is first asked for below, so the delegate is already in place when the
  // start page loads.
  _mainWindowController->setDelegate(self);
  auto app = appkit::Application::sharedApplication();
  _mainMenuController = std::make_shared<MainMenuController>(app->mainMenu());
  _dockIconMenuController = std::make_shared<DockIconMenuController>();
  _statusItemMenuController = std::make_shared<StatusItemMenuController>();
  // The first showing loads the window, its browser view and the start page.
  if (auto window = _mainWindowController->window()) window->makeKeyAndOrderFront(nullptr);
  app->activateIgnoringOtherApps(true);
  NewsController::checkForUpdates();
}

// Each member is tested because it stays null until launch has made it. Remote control is stopped
// while the player is still connected, and only then is the player disconnected.
void StartupController::applicationWillTerminate(const std::string&) {
  if (_remoteControlSystem) _remoteControlSystem->stop();
  if (_player) _player->disconnect();
  _statusItemMenuController = nullptr;  // takes the status item away
}

// Null until launch has made the controller, so a request that comes early gets no menu.
std::shared_ptr<appkit::Menu> StartupController::applicationDockMenu(appkit::Application&) {
  return _dockIconMenuController ? _dockIconMenuController->menu() : nullptr;
}

void StartupController::musicPlayerDidStartMusicService(MusicPlayer& player,
                                                        const std::shared_ptr<MusicService>& service) {
  if (_remoteControlSystem) _remoteControlSystem->musicPlayerDidStartMusicService(player, service);
  if (_dockIconMenuController) _dockIconMenuController->musicPlayerDidStartMusicService(player, service);
  if (_mainWindowController) _mainWindowController->musicPlayerDidStartMusicService(player, service);
  if (_mainMenuController) _mainMenuController->musicPlayerDidStartMusicService(player, service);
  if (_statusItemMenuController) _statusItemMenuController->musicPlayerDidStartMusicService(player, service);
}

// Only the media keys and remote control follow the playback state; the menus and the window are
// not told of it.
void StartupController::musicPlayerDidChangePlaybackState(MusicPlayer& player, std::int32_t state) {
  if (_mediaKeySystem) _mediaKeySystem->musicPlayerDidChangePlaybackState(player, state);
  if (_remoteControlSystem) _remoteControlSystem->musicPlayerDidChangePlaybackState(player, state);
}

void StartupController::musicPlayerDidStartSong(MusicPlayer& player, const std::shared_ptr<Song>& song) {
  if (_remoteControlSystem) _remoteControlSystem->musicPlayerDidStartSong(player, song);
  if (_statusItemMenuController) _statusItemMenuController->musicPlayerDidStartSong(player, song);
  if (_dockIconMenuController) _dockIconMenuController->musicPlayerDidStartSong(player, song);
  if (_mediaKeySystem) _mediaKeySystem->musicPlayerDidStartSong(player, song);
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

// The test is for the main window, not for a visible one: a shortcut pressed while the window is
// open but not main brings it forward, and pressed again once it is main, hides it. A null sender
// counts as a shortcut, not as a menu item.
void StartupController::toggleWindow(foundation::Object* sender) {
  if (!_mainWindowController) return;
  auto window = _mainWindowController->window();
  const bool fromMenu = sender && sender->isKindOfClass<appkit::MenuItem>();
  if (window && window->isMainWindow() && !fromMenu) {
    _mainWindowController->windowShouldClose(*window);  // hides it: the application is not quitting
    return;
  }
  appkit::Application::sharedApplication()->activateIgnoringOtherApps(true);
  _mainWindowController->showWindow(_mainWindowController.get());
  if (window) window->makeKeyAndOrderFront(nullptr);
}

// Never hides the window, whoever sends it; the sender is passed on to the window controller.
void StartupController::goToLauncher(foundation::Object* sender) {
  if (!_mainWindowController) return;
  appkit::Application::sharedApplication()->activateIgnoringOtherApps(true);
  _mainWindowController->showBookmarks(sender);
}

const foundation::ActionTable& StartupController::actionTable() const {
  // Built once, on the first call, and shared by all instances. It starts from the base class's
  // table, so inherited actions stay reachable beside these two.
  static const foundation::ActionTable table(Object::actionTable(), {
                                                                        {"toggleWindow:", &StartupController::toggleWindow},
                                                                        {"goToLauncher:", &StartupController::goToLauncher},
                                                                    });
  return table;
}

}  // namespace quellora
