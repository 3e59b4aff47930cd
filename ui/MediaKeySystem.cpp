#include "ui/MediaKeySystem.h"

#include "app/Command.h"
#include "app/Logging.h"
#include "app/MusicPlayer.h"
#include "app/Song.h"
#include "appkit/Application.h"
#include "appkit/BitmapImageRep.h"
#include "appkit/Event.h"
#include "appkit/Image.h"
#include "appkit/Workspace.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Format.h"
#include "foundation/Thread.h"

namespace quellora {

namespace {

using hotkeys::CGEvent;
using hotkeys::CGEventType;

// The process-wide command each media key runs, by key code.
const std::shared_ptr<Command>* commandReferenceForKey(long keyCode) {
  // Gives the address of the global pointer, not the command, so the choice of command object is
  // left until the task runs. Null marks a key that is not handled here, and its event is passed
  // on.
  switch (keyCode) {
    case hotkeys::kMediaKeyPlay:
      return &PlayPauseCommand;
    case hotkeys::kMediaKeyNext:
    case hotkeys::kMediaKeyFast:
      return &NextSongCommand;
    case hotkeys::kMediaKeyPrevious:
    case hotkeys::kMediaKeyRewind:
      return &PreviousSongCommand;
    default:
      return nullptr;
  }
}

std::optional<std::vector<std::uint8_t>> pngOf(const std::shared_ptr<appkit::Image>& image) {
  // A missing image and a failed encoding both give none, so the metadata never carries an empty
  // picture.
  if (!image) return std::nullopt;
  foundation::Data png = appkit::BitmapImageRep(image->bitmap()).representationUsingType(appkit::Bitmap::FileType::Png);
  if (png.empty()) return std::nullopt;
  return png;
}

}  // namespace

void MediaKeySystem::initializeClass() {
  // Registering again is harmless, and keeps the default in user defaults read afresh.
  foundation::UserDefaults::standardUserDefaults()->registerDefaults({{kUseMediaKeysKey, foundation::Value(true)}});
}

MediaKeySystem::MediaKeySystem() : _liveSelf(std::make_shared<MediaKeySystem*>(this)) {
  initializeClass();
  _mediaKeyCapableApps = {"com.apple.iTunes", "com.apple.quicktimeplayer", "com.apple.QuickTimePlayerX",
                          "org.videolan.vlc", "com.spotify.client",        "com.plexsquared.Plex"};
  _eventTap = hotkeys::EventTap::create(hotkeys::kCGSessionEventTap, hotkeys::kCGHeadInsertEventTap,
                                        hotkeys::kCGEventTapOptionDefault,
                                        hotkeys::CGEventMask{1} << hotkeys::kCGEventSystemDefined,
                                        MediaKeyEventTapCallback, this);
  if (!_eventTap) {
    LogMessage(5, "** Error: Failed to create event tap for media keys");
  } else {
    _eventListener = foundation::Thread::start([this] { _eventListenerRunLoop(); });
  }
  _mediaPlayer = hotkeys::MprisPlayer::create(kMediaPlayerName, "Quellora", [liveSelf = _liveSelf](auto request) {
    if (MediaKeySystem* self = *liveSelf) self->_handleMediaPlayerRequest(request);
  });

  if (_mediaPlayer) {
    const std::shared_ptr<Command>* references[] = {&PlayPauseCommand, &NextSongCommand, &PreviousSongCommand};
    for (std::size_t i = 0; i < std::size(references); ++i) {
      FollowedCommand& followed = _followedCommands[i];
      followed.command = *references[i];
      if (!followed.command) continue;
      followed.token = followed.command->enabledProperty().addObserver([liveSelf = _liveSelf](bool) {
        if (MediaKeySystem* self = *liveSelf) self->_showEnabledCommands();
      });
    }
    _showEnabledCommands();
  }

  const std::string keyPath = foundation::format("values.%@", kUseMediaKeysKey);
  _defaults = foundation::UserDefaults::standardUserDefaults();
  _observer = _defaults->addObserver(kUseMediaKeysKey, [this, keyPath](const foundation::Value& value) {
    observeValueForKeyPathOfObjectChangeContext(keyPath, nullptr, value, nullptr);
  });
  observeValueForKeyPathOfObjectChangeContext(keyPath, nullptr, foundation::Value(), nullptr);
}

MediaKeySystem::~MediaKeySystem() {
  _defaults->removeObserver(_observer);
  for (const FollowedCommand& followed : _followedCommands) {
    if (followed.command) followed.command->enabledProperty().removeObserver(followed.token);
  }
  *_liveSelf = nullptr;
  if (_eventTap) {
    _eventTap->invalidate();
    _eventListener.join();
  }
}

void MediaKeySystem::observeValueForKeyPathOfObjectChangeContext(const std::string&, foundation::Object*,
                                                                 const foundation::Value&, void*) {
  setEnabled(_defaults->boolForKey(kUseMediaKeysKey));
}

void MediaKeySystem::setEnabled(bool enabled) {
  // Stored before the switch, which takes the state to apply from this atomic and not from an
  // argument.
  _mediaKeysWanted.store(enabled);
  _switchEventTapToWantedState();
  if (_mediaPlayer) _mediaPlayer->setPublished(enabled);
}

void MediaKeySystem::_eventListenerRunLoop() { _eventTap->run(); }

void MediaKeySystem::_reviveEventTap() {
  if (_mediaKeysWanted.load()) _switchEventTapToWantedState();
}

void MediaKeySystem::_switchEventTapToWantedState() {
  if (!_eventTap) return;
  // Every switch is followed by a fresh look at the wanted state, so the last switch made by
  // anyone is to the state last wanted: a callback in flight cannot turn a switched-off setting
  // back on.
  bool wanted = _mediaKeysWanted.load();
  // For example, the listener has read true when the main thread stores false and disables the
  // tap. The listener then enables it, reads false, and goes round once more to disable it.
  for (;;) {
    _eventTap->enable(wanted);
    const bool now = _mediaKeysWanted.load();
    if (now == wanted) break;
    wanted = now;
  }
}

CGEvent* MediaKeySystem::_processEventWithType(CGEvent* event, CGEventType type) {
  // This type is passed on without reviving the tap. Any other type first turns the tap back on if
  // the keys are wanted.
  if (type == hotkeys::kCGEventTapDisabledByUserInput) return event;
  _reviveEventTap();

  const auto frontmost = appkit::Workspace::sharedWorkspace().frontmostApplicationBundleIdentifier();
  if (frontmost) {
    for (const auto& identifier : _mediaKeyCapableApps) {
      if (identifier == *frontmost) return event;
    }
  }

  const auto applicationEvent = event->applicationEvent();
  if (applicationEvent->type() != appkit::Event::Type::SystemDefined ||
      applicationEvent->subtype() != hotkeys::kSystemDefinedSubtypeAuxControlButtons) {
    return event;
  }
  // The key code sits in bits 16 to 31 and the key state in bits 8 to 15: 0x00130B00 gives code
  // 0x13 (19) and state 0x0B (11).
  const long data = applicationEvent->data1();
  const long keyCode = (data & 0xFFFF0000) >> 16;
  const std::shared_ptr<Command>* reference = commandReferenceForKey(keyCode);
  if (!reference) return event;

  const long keyState = (data & 0xFF00) >> 8;
  // The command runs when the key is let go, so a held key does not run it repeatedly. The down
  // event is swallowed as well, so that no other receiver sees half a key press.
  if (keyState != hotkeys::kMediaKeyStateDown) _executeCommandOnMainQueue(reference);
  return nullptr;
}

void MediaKeySystem::_executeCommandOnMainQueue(const std::shared_ptr<Command>* reference) {
  // The task holds its own share of the _liveSelf cell, so it can still read it after the system
  // is destroyed, and then finds null there.
  foundation::DispatchQueue::main().async([liveSelf = _liveSelf, reference] {
    MediaKeySystem* self = *liveSelf;
    if (self && *reference) (*reference)->execute(self);
  });
}

void MediaKeySystem::_handleMediaPlayerRequest(hotkeys::MprisPlayer::Request request) {
  using Request = hotkeys::MprisPlayer::Request;
  if (request == Request::Raise) {
    // As a click on the application's icon: the main window comes forward.
    appkit::Application::sharedApplication()->reopen();
    return;
  }
  if (!_mediaKeysWanted.load()) return;
  const bool playing = _playbackState == MusicPlayer::kPlaying;
  switch (request) {
    case Request::PlayPause:
      break;
    case Request::Play:
      if (playing) return;
      break;
    case Request::Pause:
    case Request::Stop:
      if (!playing) return;
      break;
    case Request::Next:
      _executeCommandOnMainQueue(&NextSongCommand);
      return;
    case Request::Previous:
      _executeCommandOnMainQueue(&PreviousSongCommand);
      return;
    case Request::Raise:
      return;
  }
  _executeCommandOnMainQueue(&PlayPauseCommand);
}

void MediaKeySystem::_showEnabledCommands() {
  const auto enabled = [this](std::size_t index) {
    const auto& command = _followedCommands[index].command;
    return command && command->isEnabled();
  };
  _mediaPlayer->setEnabledCommands({enabled(0), enabled(1), enabled(2)});
}

void MediaKeySystem::musicPlayerDidChangePlaybackState(MusicPlayer&, std::int32_t state) {
  _playbackState = state;
  if (!_mediaPlayer) return;
  using Status = hotkeys::MprisPlayer::PlaybackStatus;
  _mediaPlayer->setPlaybackStatus(state == MusicPlayer::kPlaying  ? Status::Playing
                                  : state == MusicPlayer::kPaused ? Status::Paused
                                                                  : Status::Stopped);
}

void MediaKeySystem::musicPlayerDidStartSong(MusicPlayer&, const std::shared_ptr<Song>& song) {
  if (!_mediaPlayer) return;
  if (!song) {
    _mediaPlayer->setMetadata(std::nullopt);
    return;
  }
  _mediaPlayer->setMetadata(hotkeys::MprisPlayer::Metadata{song->title(), song->artist(), song->album(),
                                                          pngOf(song->artwork())});
}

CGEvent* MediaKeyEventTapCallback(hotkeys::CGEventTapProxy, CGEventType type, CGEvent* event, void* context) {
  // The context is the `this` given to EventTap::create(). It stays valid here because the
  // destructor joins the listener thread.
  return static_cast<MediaKeySystem*>(context)->_processEventWithType(event, type);
}

}  // namespace quellora
