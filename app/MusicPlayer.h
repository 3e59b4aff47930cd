#pragma once
// The player model behind the page bridge: the page's posts become the current service, the
// current song, the playback state and the commands' enabled states; the player's commands become
// calls into the page. Main thread only, apart from the artwork fetch.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/Command.h"
#include "app/CommandCenter.h"
#include "app/MusicPlayerDelegate.h"
#include "app/MusicService.h"
#include "app/ServiceAdapterLocator.h"
#include "app/Song.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Url.h"

namespace appkit {
class Image;
}

namespace quellora {

class ZVWebFrame;
class ZVWebView;

// The five player commands, set when the player is made; read by the media keys and the player.
extern std::shared_ptr<Command> PlayPauseCommand;
extern std::shared_ptr<Command> NextSongCommand;
extern std::shared_ptr<Command> PreviousSongCommand;
extern std::shared_ptr<Command> LikeSongCommand;
extern std::shared_ptr<Command> DislikeSongCommand;

class MusicPlayer : public foundation::Object {
 public:
  static constexpr std::int32_t kStopped = 0;
  static constexpr std::int32_t kPlaying = 1;
  static constexpr std::int32_t kPaused = 2;

  // Makes the player with its five commands registered in `center` and disabled.
  static std::shared_ptr<MusicPlayer> create(std::shared_ptr<CommandCenter> center = CommandCenter::sharedCenter());

  // Clears every player command's context frame, so that no command reaches the page any more.
  void disconnect();
  // The page's process has ended: nothing plays, no song is current, and the page's commands are
  // gone with it.
  void pageProcessDidEnd();
  void setPlaybackState(std::int32_t state);
  std::int32_t playbackState() const { return _playbackState; }
  void prepareNewMusicServiceForFrame(ZVWebFrame& frame);
  void setService(const std::shared_ptr<MusicService>& service);
  const std::shared_ptr<MusicService>& service() const { return _currentMusicService; }
  void setSong(const std::shared_ptr<Song>& song);
  const std::shared_ptr<Song>& song() const { return _currentSong; }
  void enableCommandValueFrame(const std::string& identifier, bool enabled, const std::shared_ptr<ZVWebFrame>& frame);
  void rateSongValue(std::int32_t review, bool value);
  void updateRatingCommands();

  void playPause(foundation::Object* sender);
  void nextSong(foundation::Object* sender);
  void previousSong(foundation::Object* sender);
  void likeSong(foundation::Object* sender);
  void dislikeSong(foundation::Object* sender);
  void callCommand(const Command& command);

  // The browser view's events, forwarded by its delegate.
  void webViewDidStartLoadForFrame(ZVWebView* webView, const std::shared_ptr<ZVWebFrame>& frame);
  void webViewDidReceiveIcon(ZVWebView* webView, const std::shared_ptr<appkit::Image>& icon);
  void webViewDidReceiveTitle(ZVWebView* webView, const std::optional<std::string>& title);
  void webViewFrameDidPostValue(ZVWebView* webView, const std::shared_ptr<ZVWebFrame>& frame, const std::string& name,
                                const std::string& value);

  std::shared_ptr<MusicPlayerDelegate> delegate() const { return _delegate.lock(); }
  void setDelegate(const std::shared_ptr<MusicPlayerDelegate>& delegate) { _delegate = delegate; }

  const std::vector<std::shared_ptr<Command>>& commands() const { return _commands; }
  const ServiceAdapterLocator& serviceAdapterLocator() const { return *_serviceAdapterLocator; }

  const foundation::ActionTable& actionTable() const override;

  explicit MusicPlayer(std::shared_ptr<CommandCenter> center);
  ~MusicPlayer() override;

 private:
  void rateCommand(foundation::Object* sender, std::int32_t review, const Command& command);
  // The main frame, or a child frame of the main frame's site; the first post of any other frame
  // is logged.
  bool isOfServiceSite(const ZVWebFrame& frame);
  // Queues `task` on the main queue; it runs only while the player lives.
  template <class Task>
  void queueOnMainQueue(Task task);
  // Queues `call` on the main queue with the delegate as it is when the task runs, if any.
  template <class Call>
  void queueDelegateCall(Call call);

  std::unique_ptr<ServiceAdapterLocator> _serviceAdapterLocator;
  std::shared_ptr<MusicService> _currentMusicService;
  std::shared_ptr<MusicService> _nextMusicService;
  std::shared_ptr<Song> _currentSong;
  std::shared_ptr<Song> _nextSong;
  std::optional<std::string> _currentStationTitle;
  std::int32_t _currentStationFormat = 0;
  std::optional<foundation::Url> _currentArtworkURL;
  std::vector<std::shared_ptr<Command>> _commands;
  std::int32_t _playbackState = kStopped;
  std::weak_ptr<MusicPlayerDelegate> _delegate;
  std::shared_ptr<CommandCenter> _commandCenter;
  std::set<std::int64_t> _framesOfOtherSites;  // identifiers of frames whose posts were ignored
  foundation::ObserverToken _pageProcessObserver = 0;
};

}  // namespace quellora
