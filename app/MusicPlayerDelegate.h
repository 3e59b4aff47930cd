#pragma once
// What the player reports. Every call arrives on the main thread; the player sends all six, so a
// delegate overrides the ones it needs.

#include <cstdint>
#include <memory>
#include <vector>

namespace quellora {

class Command;
class MusicPlayer;
class MusicService;
class Song;

class MusicPlayerDelegate {
 public:
  // Synchronous, after the play/pause title was updated.
  virtual void musicPlayerDidChangePlaybackState(MusicPlayer&, std::int32_t) {}
  // The calls below are queued on the main queue.
  virtual void musicPlayerDidStartMusicService(MusicPlayer&, const std::shared_ptr<MusicService>&) {}
  virtual void musicPlayerDidStartSong(MusicPlayer&, const std::shared_ptr<Song>&) {}
  virtual void musicPlayerDidRateSong(MusicPlayer&, const std::shared_ptr<Song>&) {}
  virtual void musicPlayerDidUpdateCommands(MusicPlayer&, const std::vector<std::shared_ptr<Command>>&) {}
  virtual void musicPlayerWillUpdateSongReview(MusicPlayer&, const std::shared_ptr<Song>&, std::int32_t) {}

 protected:
  ~MusicPlayerDelegate() = default;  // not owned by the player
};

}  // namespace quellora
