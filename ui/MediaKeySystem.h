#pragma once
// The keyboard's media keys: play/pause, next, previous, fast forward and rewind run the player's
// commands, unless a known media player is the front-most application. The keys come from an
// event tap served on a listener thread of their own; where the desktop keeps the keys for itself
// (or there is no display) they arrive through the media player this system shows on the session
// bus, which desktops and their widgets use, and which shows what plays. "Use Media Keys" switches
// both on and off at once.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Object.h"
#include "foundation/UserDefaults.h"
#include "foundation/Value.h"
#include "hotkeys/EventTap.h"
#include "hotkeys/MprisPlayer.h"

namespace quellora {

class Command;
class MusicPlayer;
class Song;

class MediaKeySystem : public foundation::Object {
 public:
  static constexpr const char* kUseMediaKeysKey = "Use Media Keys";
  // The session bus name is "org.mpris.MediaPlayer2." followed by this.
  static constexpr const char* kMediaPlayerName = "quellora";

  // Registers "Use Media Keys" = YES; every new system does.
  static void initializeClass();

  MediaKeySystem();
  // Stops the listener thread and leaves the keys and the bus name.
  ~MediaKeySystem() override;
  MediaKeySystem(const MediaKeySystem&) = delete;
  MediaKeySystem& operator=(const MediaKeySystem&) = delete;

  // "Use Media Keys" changed (the arguments are not looked at).
  void observeValueForKeyPathOfObjectChangeContext(const std::string& keyPath, foundation::Object* object,
                                                   const foundation::Value& change, void* context);
  void setEnabled(bool enabled);

  // What plays, for the desktop's view of the player (main thread, from the player's delegate).
  void musicPlayerDidChangePlaybackState(MusicPlayer& player, std::int32_t state);
  void musicPlayerDidStartSong(MusicPlayer& player, const std::shared_ptr<Song>& song);

  // The tap's callback work, on the listener thread: the event to pass on, or null to swallow it.
  hotkeys::CGEvent* _processEventWithType(hotkeys::CGEvent* event, hotkeys::CGEventType type);

  const std::vector<std::string>& mediaKeyCapableApps() const { return _mediaKeyCapableApps; }
  bool hasEventTap() const { return _eventTap != nullptr; }
  bool hasMediaPlayer() const { return _mediaPlayer != nullptr; }

 private:
  void _eventListenerRunLoop();
  // Switches a tap the system turned off back on, only while it is wanted.
  void _reviveEventTap();
  void _switchEventTapToWantedState();
  // Runs the command that `reference` holds when the task runs, with this system as sender.
  void _executeCommandOnMainQueue(const std::shared_ptr<Command>* reference);
  void _handleMediaPlayerRequest(hotkeys::MprisPlayer::Request request);
  // Shows the desktop which of the play/pause, next and previous commands are enabled now.
  void _showEnabledCommands();

  std::unique_ptr<hotkeys::EventTap> _eventTap;
  std::thread _eventListener;
  std::vector<std::string> _mediaKeyCapableApps;
  std::atomic<bool> _mediaKeysWanted{false};
  std::unique_ptr<hotkeys::MprisPlayer> _mediaPlayer;
  // The play/pause, next and previous commands of the time of creation, followed for the desktop.
  struct FollowedCommand {
    std::shared_ptr<Command> command;
    foundation::ObservationToken token = 0;
  };
  FollowedCommand _followedCommands[3];
  std::int32_t _playbackState = 0;  // main thread
  std::shared_ptr<foundation::UserDefaults> _defaults;
  foundation::UserDefaults::ObserverToken _observer = 0;
  // This system while it lives, for the tasks it hands to the main queue (set and cleared there).
  std::shared_ptr<MediaKeySystem*> _liveSelf;
};

// The tap's callback: sends the event on to the system given as context.
hotkeys::CGEvent* MediaKeyEventTapCallback(hotkeys::CGEventTapProxy proxy, hotkeys::CGEventType type,
                                           hotkeys::CGEvent* event, void* context);

}  // namespace quellora
