#pragma once
// A media player on the session bus (MPRIS 2, "org.mpris.MediaPlayer2.<name>"), the way Linux
// desktops, their widgets and playerctl reach players: the play, pause, next and previous
// requests (and the desktop's asking for the window) come to the handler, and what it is told of the song and playback state is shown.
//
// A thread of its own serves the bus; the handler runs on the main queue. The setters may be
// called from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace hotkeys {

class MprisPlayer {
 public:
  // Raise: the desktop asks for the player's window.
  enum class Request { PlayPause, Play, Pause, Stop, Next, Previous, Raise };
  enum class PlaybackStatus { Stopped, Playing, Paused };
  struct Metadata {
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    // The artwork as image file bytes (PNG): kept in a file of the user's runtime folder while it
    // is shown, whose URL the desktop is given.
    std::optional<std::vector<std::uint8_t>> artwork;
  };
  // Which requests the player takes now: "CanPlay" and "CanPause" follow play/pause, "CanGoNext"
  // and "CanGoPrevious" next and previous. None at first.
  struct EnabledCommands {
    bool playPause = false;
    bool next = false;
    bool previous = false;
    bool operator==(const EnabledCommands&) const = default;
  };
  using Handler = std::function<void(Request)>;

  // Null when there is no session bus to reach (the address in $DBUS_SESSION_BUS_ADDRESS, else
  // the user's bus in $XDG_RUNTIME_DIR; no bus is ever started for it).
  static std::unique_ptr<MprisPlayer> create(std::string name, std::string identity, Handler handler);
  ~MprisPlayer();
  MprisPlayer(const MprisPlayer&) = delete;
  MprisPlayer& operator=(const MprisPlayer&) = delete;

  // Owns the bus name (the player is listed) or gives it up. Takes effect before it returns.
  void setPublished(bool published);
  void setPlaybackStatus(PlaybackStatus status);
  // None: no song.
  void setMetadata(std::optional<Metadata> metadata);
  // Desktops hear of each change (PropertiesChanged).
  void setEnabledCommands(EnabledCommands commands);

  struct State;  // shared with the bus callbacks

 private:
  explicit MprisPlayer(std::shared_ptr<State> state);
  std::shared_ptr<State> _state;
  std::thread _thread;
};

}  // namespace hotkeys
