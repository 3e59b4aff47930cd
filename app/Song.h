#pragma once
// The song now playing: what the page published, the user's review and the station it plays on.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Object.h"
#include "foundation/Value.h"

namespace appkit {
class Image;
}

namespace quellora {

class Song : public foundation::Object {
 public:
  static constexpr std::int32_t kReviewNone = 0;
  static constexpr std::int32_t kReviewLiked = 1;
  static constexpr std::int32_t kReviewDisliked = 2;

  // "Title", "Artist", "Album", "Station" where present, and always "Review".
  foundation::Dictionary dictionary() const;
  // Equal when `other` is a song and title, artist and album are each present in both and equal.
  bool isEqual(const foundation::Object* other) const;
  // Play result 1 and the start time now.
  void markStarted();

  const std::optional<std::string>& title() const { return _title; }
  void setTitle(std::optional<std::string> title) { _title = std::move(title); }
  const std::optional<std::string>& artist() const { return _artist; }
  void setArtist(std::optional<std::string> artist) { _artist = std::move(artist); }
  const std::optional<std::string>& album() const { return _album; }
  void setAlbum(std::optional<std::string> album) { _album = std::move(album); }
  const std::optional<std::string>& stationTitle() const { return _stationTitle; }
  void setStationTitle(std::optional<std::string> title) { _stationTitle = std::move(title); }
  const std::shared_ptr<appkit::Image>& artwork() const { return _artwork; }
  void setArtwork(std::shared_ptr<appkit::Image> artwork) { _artwork = std::move(artwork); }
  std::int32_t userReview() const { return _userReview; }
  void setUserReview(std::int32_t review) { _userReview = review; }
  std::int32_t playResult() const { return _playResult; }
  void setPlayResult(std::int32_t result) { _playResult = result; }
  std::int32_t stationFormat() const { return _stationFormat; }
  void setStationFormat(std::int32_t format) { _stationFormat = format; }
  double startedAtTime() const { return _startedAtTime; }
  void setStartedAtTime(double time) { _startedAtTime = time; }
  const foundation::Dictionary& properties() const { return _properties; }

 private:
  std::int32_t _userReview = kReviewNone;
  std::int32_t _playResult = 0;
  std::int32_t _stationFormat = 0;
  std::optional<std::string> _title;
  std::optional<std::string> _artist;
  std::optional<std::string> _album;
  std::shared_ptr<appkit::Image> _artwork;
  double _startedAtTime = 0;
  std::optional<std::string> _stationTitle;
  foundation::Dictionary _properties;
};

}  // namespace quellora
