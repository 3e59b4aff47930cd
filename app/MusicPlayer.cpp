/*
 * Turns what a web page posts into player state, and player commands into calls back into that
 * page. A main-frame load starts a "next" service and a "next" song. Posts fill these in, and the
 * publishing posts make them current through setService and setSong. Values such as the station
 * title and the artwork address must therefore arrive before the song is published. Commands
 * travel the other way: an enable or disable post records its frame as the command's context, and
 * callCommand calls into that frame. Most delegate calls are queued on the main queue, while a
 * playback state change is reported at once.
 */
#include "app/MusicPlayer.h"

#include <map>

#include "app/FrameSite.h"
#include "app/Logging.h"
#include "app/ZVLocalized.h"
#include "app/ZVWebFrame.h"
#include "app/ZVWebViewDelegate.h"
#include "appkit/Image.h"
#include "foundation/DispatchQueue.h"
#include "foundation/StringReading.h"
#include "ui/KeyboardShortcutSystem.h"

namespace quellora {

// Null until MusicPlayer::create fills them in. setPlaybackState, updateRatingCommands and the
// action methods dereference them unchecked, so create has to come first.
std::shared_ptr<Command> PlayPauseCommand;
std::shared_ptr<Command> NextSongCommand;
std::shared_ptr<Command> PreviousSongCommand;
std::shared_ptr<Command> LikeSongCommand;
std::shared_ptr<Command> DislikeSongCommand;

namespace {

using foundation::DispatchQueue;

// As the value of an enable or disable post, this addresses the player's five commands together
// instead of one looked up by identifier.
constexpr const char* kAllCommands = "all";
// A song waits no longer than this for its artwork before it is announced without.
constexpr std::chrono::seconds kArtworkTimeout{20};

}  // namespace

// The commands need a shared pointer to the player as their target, which does not exist yet
// during construction. create therefore makes them, along with the page-process observer.
MusicPlayer::MusicPlayer(std::shared_ptr<CommandCenter> center)
    : _serviceAdapterLocator(std::make_unique<ServiceAdapterLocator>()), _commandCenter(std::move(center)) {}

MusicPlayer::~MusicPlayer() { foundation::NotificationCenter::defaultCenter().removeObserver(_pageProcessObserver); }

std::shared_ptr<MusicPlayer> MusicPlayer::create(std::shared_ptr<CommandCenter> center) {
  // The player must already be shared-owned here: the commands take it as target, and
  // queueOnMainQueue and setSong later rely on shared_from_this.
  auto player = std::make_shared<MusicPlayer>(center);
  PlayPauseCommand = Command::commandWithIdentifierTargetTag("playPause", player, Command::kPlaybackTag);
  NextSongCommand = Command::commandWithIdentifierTargetTag("nextSong", player, Command::kPlaybackTag);
  PreviousSongCommand = Command::commandWithIdentifierTargetTag("previousSong", player, Command::kPlaybackTag);
  LikeSongCommand = Command::commandWithIdentifierTargetTag("likeSong", player, Command::kRatingTag);
  DislikeSongCommand = Command::commandWithIdentifierTargetTag("dislikeSong", player, Command::kRatingTag);
  player->_commands = {PlayPauseCommand, NextSongCommand, PreviousSongCommand, LikeSongCommand, DislikeSongCommand};
  for (const auto& command : player->_commands) {
    center->registerCommand(command);
    // A command starts disabled and without a frame; it becomes usable when a page posts "enable"
    // for it.
    command->setEnabled(false);
  }
  player->setPlaybackState(kStopped);
  // The observer captures the player weakly. A strong capture would keep the player alive for as
  // long as the observer is registered, and it is the destructor that removes the observer.
  std::weak_ptr<MusicPlayer> weakPlayer = player;
  player->_pageProcessObserver = foundation::NotificationCenter::defaultCenter().addObserver(
      ZVWebViewDidLosePageProcessNotification, nullptr, [weakPlayer](const foundation::Notification&) {
        if (const auto alive = weakPlayer.lock()) alive->pageProcessDidEnd();
      });
  return player;
}

const foundation::ActionTable& MusicPlayer::actionTable() const {
  // Built once, on the first call, on top of the base class's table. The keys carry a trailing
  // colon, unlike the command identifiers: "playPause:" here, "playPause" in create.
  static const foundation::ActionTable table(Object::actionTable(), {
                                                                        {"playPause:", &MusicPlayer::playPause},
                                                                        {"nextSong:", &MusicPlayer::nextSong},
                                                                        {"previousSong:", &MusicPlayer::previousSong},
                                                                        {"likeSong:", &MusicPlayer::likeSong},
                                                                        {"dislikeSong:", &MusicPlayer::dislikeSong},
                                                                    });
  return table;
}

template <class Task>
void MusicPlayer::queueOnMainQueue(Task task) {
  // The task holds the player weakly, so a queued task neither prolongs its life nor runs after
  // its end. Once locked, the player stays alive until the task returns.
  std::weak_ptr<MusicPlayer> weakSelf = std::static_pointer_cast<MusicPlayer>(shared_from_this());
  DispatchQueue::main().async([weakSelf, task = std::move(task)] {
    if (const auto self = weakSelf.lock()) task(*self);
  });
}

template <class Call>
void MusicPlayer::queueDelegateCall(Call call) {
  queueOnMainQueue([call = std::move(call)](MusicPlayer& self) {
    // The delegate is looked up when the task runs, so one replaced or released after queueing is
    // not called.
    if (const auto delegate = self.delegate()) call(self, *delegate);
  });
}

void MusicPlayer::disconnect() {
  // callCommand does nothing without a context, so clearing it is enough to cut the page off. The
  // enabled states stay as they are.
  for (const auto& command : _commands) command->setContext(nullptr);
}

void MusicPlayer::pageProcessDidEnd() {
  bool changed = false;
  for (const auto& command : _commands) {
    // Read before the command is disabled on the next line; in the other order changed would stay
    // false and the delegate would never be told.
    changed = changed || command->isEnabled();
    command->setEnabled(false);
    command->setContext(nullptr);
  }
  setPlaybackState(kStopped);
  // A page that is gone has no song: every listener hears it cleared, and what the dead page had
  // posted of its next song goes too.
  if (_nextSong) _nextSong = std::make_shared<Song>();
  // setSong also clears this, but it is not called when no song is current. Without the reset, the
  // dead page's artwork could then go to the next page's first song.
  _currentArtworkURL.reset();
  // Clearing through setSong always announces, so the check keeps a page that never published a
  // song from causing an announcement.
  if (_currentSong) setSong(nullptr);
  if (!changed) return;
  queueDelegateCall([](MusicPlayer& self, MusicPlayerDelegate& delegate) {
    delegate.musicPlayerDidUpdateCommands(self, self._commands);
  });
}

void MusicPlayer::setPlaybackState(std::int32_t state) {
  // A repeated state is dropped, so a page may post its state as often as it likes without the
  // delegate hearing it again.
  if (state == _playbackState) return;
  _playbackState = state;
  // Any state but kPlaying offers "Play": 1 gives "Pause", while 0, 2 or an unexpected 7 from the
  // page give "Play". The number is stored unchecked.
  PlayPauseCommand->setTitle(ZVLocalized::stringWithKey(state == kPlaying ? "Pause" : "Play"));
  if (const auto delegate = this->delegate()) delegate->musicPlayerDidChangePlaybackState(*this, state);
}

void MusicPlayer::prepareNewMusicServiceForFrame(ZVWebFrame& frame) {
  // Asks about each command in the center, not just the player's five. This comes before
  // publishService, so a page that answers in order has its capabilities added to the next service
  // before that service becomes current.
  for (const auto& command : _commandCenter->commandArray()) {
    _serviceAdapterLocator->callAdapterFunctionArgumentFrame("checkCapability", command->identifier(), frame);
  }
  // The title belongs to the previous service; left in place, setSong would stamp it on the new
  // service's songs.
  _currentStationTitle.reset();
  _serviceAdapterLocator->callAdapterFunctionArgumentFrame("publishService", std::nullopt, frame);
}

void MusicPlayer::setService(const std::shared_ptr<MusicService>& service) {
  // On a "publishService" post this is the same object as _nextMusicService, so a title or icon
  // that arrives later still reaches the current service, until the next main-frame load replaces
  // the next one.
  _currentMusicService = service;
  for (const auto& command : _commands) {
    // The old page's enabled states and frames do not carry over; the new page has to enable each
    // command again.
    command->setEnabled(false);
    command->setContext(nullptr);
  }
  queueDelegateCall([service](MusicPlayer& self, MusicPlayerDelegate& delegate) {
    delegate.musicPlayerDidStartMusicService(self, service);
  });
}

void MusicPlayer::setSong(const std::shared_ptr<Song>& song) {
  if (song) {
    // Stamped before the comparison below, so the song already carries its station when isEqual
    // looks at it.
    song->setStationFormat(_currentStationFormat);
    song->setStationTitle(_currentStationTitle);
  }
  // No song equals anything, not even no song: a clear always announces.
  if (_currentSong && song && _currentSong->isEqual(song.get())) return;
  // song() returns the new song from here on, while the delegate hears of it only once the
  // announcement runs.
  _currentSong = song;
  if (song) song->markStarted();
  // Takes the address and leaves none behind, so that a following song without artwork does not
  // inherit this one's picture.
  const std::optional<foundation::Url> artworkURL = std::exchange(_currentArtworkURL, std::nullopt);

  std::weak_ptr<MusicPlayer> weakSelf = std::static_pointer_cast<MusicPlayer>(shared_from_this());
  // The song is read on the main thread: it gets its artwork there.
  auto announce = [weakSelf, song](const std::shared_ptr<appkit::Image>& artwork) {
    // A null song cannot reach this call: artwork is loaded only for a real song, and a clear is
    // announced with null artwork.
    if (artwork) song->setArtwork(artwork);
    const auto self = weakSelf.lock();
    if (!self) return;
    self->updateRatingCommands();
    if (const auto delegate = self->delegate()) delegate->musicPlayerDidStartSong(*self, song);
  };
  if (song && artworkURL) {
    appkit::Image::loadImageWithContentsOfURL(artworkURL->absoluteString(), kArtworkTimeout, DispatchQueue::main(),
                                              std::move(announce));
  } else {
    // Queued rather than called directly, so that the delegate hears of the song only after
    // setSong has returned, as with the other queued calls.
    DispatchQueue::main().async([announce = std::move(announce)] { announce(nullptr); });
  }
}

void MusicPlayer::enableCommandValueFrame(const std::string& identifier, bool enabled,
                                          const std::shared_ptr<ZVWebFrame>& frame) {
  bool changed = false;
  const auto apply = [&](const std::shared_ptr<Command>& command) {
    if (command->isEnabled() != enabled) {
      command->setEnabled(enabled);
      changed = true;
    }
    // Set even when the enabled state did not change, and on disable too: the frame that posted
    // last is the one callCommand will call.
    command->setContext(frame);
  };
  if (identifier == kAllCommands) {
    for (const auto& command : _commands) apply(command);
  } else if (const auto command = _commandCenter->commandWithIdentifier(identifier)) {
    // The lookup covers the whole center, so a page can also enable a command outside the player's
    // five. An unknown identifier changes nothing.
    apply(command);
  }
  // A new context alone is not reported; the delegate hears only of changed enabled states.
  if (!changed) return;
  queueDelegateCall([](MusicPlayer& self, MusicPlayerDelegate& delegate) {
    delegate.musicPlayerDidUpdateCommands(self, self._commands);
  });
}

void MusicPlayer::rateSongValue(std::int32_t review, bool value) {
  const std::int32_t current = _currentSong ? _currentSong->userReview() : Song::kReviewNone;
  // A true value sets the review; a false one withdraws it only if it is the current one. For a
  // liked song, "disliked" with a false value leaves it liked, while "liked" with a false value
  // resets it to kReviewNone.
  const std::int32_t updated = value ? review : (current == review ? Song::kReviewNone : current);
  if (updated == current) return;
  if (_currentSong) _currentSong->setUserReview(updated);
  // The check marks follow with the announcement, with or without a delegate.
  queueOnMainQueue([](MusicPlayer& self) {
    self.updateRatingCommands();
    if (const auto delegate = self.delegate()) delegate->musicPlayerDidRateSong(self, self._currentSong);
  });
}

void MusicPlayer::updateRatingCommands() {
  // Both check marks derive from one review value, so they cannot both be on; without a song, or
  // without a review, both go off.
  const std::int32_t review = _currentSong ? _currentSong->userReview() : Song::kReviewNone;
  LikeSongCommand->setChecked(review == Song::kReviewLiked);
  DislikeSongCommand->setChecked(review == Song::kReviewDisliked);
}

void MusicPlayer::playPause(foundation::Object*) { callCommand(*PlayPauseCommand); }
void MusicPlayer::nextSong(foundation::Object*) { callCommand(*NextSongCommand); }
void MusicPlayer::previousSong(foundation::Object*) { callCommand(*PreviousSongCommand); }
void MusicPlayer::likeSong(foundation::Object* sender) { rateCommand(sender, Song::kReviewLiked, *LikeSongCommand); }
void MusicPlayer::dislikeSong(foundation::Object* sender) {
  rateCommand(sender, Song::kReviewDisliked, *DislikeSongCommand);
}

void MusicPlayer::rateCommand(foundation::Object* sender, std::int32_t review, const Command& command) {
  if (sender && sender->isKindOfClass<KeyboardShortcutSystem>()) {
    // A shortcut never takes a review back, and its notification shows even without a page call.
    queueDelegateCall([review](MusicPlayer& self, MusicPlayerDelegate& delegate) {
      delegate.musicPlayerWillUpdateSongReview(self, self._currentSong, review);
    });
    // The song's review is not changed here; it follows when the page posts "liked" or "disliked".
    // Pressing the like shortcut on a liked song thus notifies the delegate but makes no page
    // call.
    const std::int32_t current = _currentSong ? _currentSong->userReview() : Song::kReviewNone;
    if (current != review) callCommand(command);
    return;
  }
  // Other senders, such as a menu item, always pass the command on, even when the song already has
  // that review; the page decides what it means.
  callCommand(command);
}

void MusicPlayer::callCommand(const Command& command) {
  // No context means that no page has claimed the command, or that its page was disconnected,
  // replaced or lost. The enabled state is not consulted here.
  if (!command.context()) return;
  _serviceAdapterLocator->callAdapterFunctionArgumentFrame(command.identifier(), std::nullopt, *command.context());
}

void MusicPlayer::webViewDidStartLoadForFrame(ZVWebView*, const std::shared_ptr<ZVWebFrame>& frame) {
  const auto url = frame->URL();
  // Local and blank pages are not services: loading one keeps the next service and song and runs
  // no adapter script.
  if (url && (url->scheme() == "file" || url->scheme() == "about")) return;
  // Only the next service and song are replaced. The current ones stay until the new page
  // publishes its own, so the player keeps its state during the load.
  if (frame->isMainFrame()) {
    _nextMusicService = std::make_shared<MusicService>(url);
    _nextSong = std::make_shared<Song>();
    _serviceAdapterLocator->prepareAdapterForFrame(*frame);
  }
  _serviceAdapterLocator->runAdapterScriptInFrame(*frame);
}

void MusicPlayer::webViewDidReceiveIcon(ZVWebView*, const std::shared_ptr<appkit::Image>& icon) {
  // Before the first main-frame load there is no next service, and the icon is dropped.
  if (_nextMusicService) _nextMusicService->setIcon(icon);
}

void MusicPlayer::webViewDidReceiveTitle(ZVWebView*, const std::optional<std::string>& title) {
  if (_nextMusicService) _nextMusicService->setTitleFromHTML(title);
}

bool MusicPlayer::isOfServiceSite(const ZVWebFrame& frame) {
  if (frame.isMainFrame()) return true;
  const auto frameURL = frame.URL();
  const auto serviceURL = _nextMusicService ? _nextMusicService->URL() : std::nullopt;
  const auto site = frameURL ? siteOfURL(*frameURL) : std::nullopt;
  if (site && serviceURL && site == siteOfURL(*serviceURL)) return true;
  // Once per frame: an advertisement posts all the time.
  const int64_t identifier = frame.frame() ? frame.frame()->GetIdentifier() : 0;
  // insert reports true only for an identifier not seen before, which limits the log to one line
  // per frame. Frames without a browser frame share identifier 0 and so share one line.
  if (_framesOfOtherSites.insert(identifier).second) {
    LogMessage(5, "[MusicPlayer] Ignored the posts of a frame of another site: %@",
               frameURL ? frameURL->absoluteString() : std::string("(no address)"));
  }
  return false;
}

void MusicPlayer::webViewFrameDidPostValue(ZVWebView*, const std::shared_ptr<ZVWebFrame>& frame,
                                           const std::string& name, const std::string& rawValue) {
  // A child frame of another site (an advertisement, say) never speaks for the service.
  if (!isOfServiceSite(*frame)) return;
  using Handler = void (*)(MusicPlayer&, const std::shared_ptr<ZVWebFrame>&, const std::string&);
  // Built once and shared by all players: the lambdas capture nothing, which lets them convert to
  // plain function pointers, and receive the player as p.
  static const std::map<std::string, Handler, std::less<>> kHandlers = {
      {"enable", [](MusicPlayer& p, const auto& f, const std::string& v) { p.enableCommandValueFrame(v, true, f); }},
      {"disable", [](MusicPlayer& p, const auto& f, const std::string& v) { p.enableCommandValueFrame(v, false, f); }},
      {"playback", [](MusicPlayer& p, const auto&, const std::string& v) { p.setPlaybackState(foundation::intValue(v)); }},
      {"songTitle", [](MusicPlayer& p, const auto&, const std::string& v) { if (p._nextSong) p._nextSong->setTitle(v); }},
      {"songArtist", [](MusicPlayer& p, const auto&, const std::string& v) { if (p._nextSong) p._nextSong->setArtist(v); }},
      {"songAlbum", [](MusicPlayer& p, const auto&, const std::string& v) { if (p._nextSong) p._nextSong->setAlbum(v); }},
      {"songArtwork", [](MusicPlayer& p, const auto&, const std::string& v) { if (p._nextSong) p._currentArtworkURL = foundation::Url::fromString(v); }},
      {"songReview",
       [](MusicPlayer& p, const auto&, const std::string& v) { if (p._nextSong) p._nextSong->setUserReview(foundation::intValue(v)); }},
      {"publishSong",
       [](MusicPlayer& p, const auto&, const std::string&) {
         // There is no next song before the first main-frame load; the other song and station
         // posts are ignored for the same reason.
         if (!p._nextSong) return;
         p.setSong(p._nextSong);
         // setSong keeps the pointer it was given, so a fresh object is needed: otherwise the next
         // "songTitle" post would rename the song now playing.
         p._nextSong = std::make_shared<Song>();
       }},
      {"liked", [](MusicPlayer& p, const auto&, const std::string& v) { p.rateSongValue(Song::kReviewLiked, foundation::boolValue(v)); }},
      {"disliked",
       [](MusicPlayer& p, const auto&, const std::string& v) { p.rateSongValue(Song::kReviewDisliked, foundation::boolValue(v)); }},
      {"stationTitle", [](MusicPlayer& p, const auto&, const std::string& v) { if (p._nextSong) p._currentStationTitle = v; }},
      {"stationFormat", [](MusicPlayer& p, const auto&, const std::string& v) { if (p._nextSong) p._currentStationFormat = foundation::intValue(v); }},
      {"publishStation", [](MusicPlayer&, const auto&, const std::string&) {}},
      {"clearSong",
       [](MusicPlayer& p, const auto&, const std::string&) {
         if (!p._nextSong) return;
         p.setSong(nullptr);
         // Details posted before the clear are discarded, so they cannot mix with those of the
         // song that follows.
         p._nextSong = std::make_shared<Song>();
       }},
      {"capability",
       [](MusicPlayer& p, const auto&, const std::string& v) {
         if (p._nextMusicService) p._nextMusicService->addCapability(p._commandCenter->commandWithIdentifier(v));
       }},
      {"serviceTitle",
       [](MusicPlayer& p, const auto& f, const std::string& v) {
         // Child frames of the service's site may post too, but only the main frame may name the
         // service.
         if (f->isMainFrame() && p._nextMusicService) p._nextMusicService->setTitle(v);
       }},
      {"serviceReady", [](MusicPlayer& p, const auto& f, const std::string&) { if (f->isMainFrame()) p.prepareNewMusicServiceForFrame(*f); }},
      {"publishService", [](MusicPlayer& p, const auto&, const std::string&) { if (p._nextMusicService) p.setService(p._nextMusicService); }},
  };
  const auto handler = kHandlers.find(name);
  // An unknown name is logged and otherwise ignored. Names must match exactly, since only the
  // value is trimmed.
  if (handler == kHandlers.end()) {
    LogMessage(5, "[MusicPlayer] Unexpected post: \"%@\"", name);
    return;
  }
  // Trimming here spares each handler the work: " all " reaches enableCommandValueFrame as "all"
  // and matches.
  handler->second(*this, frame, foundation::trimWhitespaceAndNewlines(rawValue));
}

}  // namespace quellora
