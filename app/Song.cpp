/*
 * Lists a song's texts as dictionary entries, compares songs by those texts and stamps the start
 * of play; an absent text is left out of the dictionary but makes a comparison fail.
 */
#include "app/Song.h"

#include <chrono>

namespace quellora {

foundation::Dictionary Song::dictionary() const {
  foundation::Dictionary entries;
  if (_title) entries["Title"] = *_title;
  if (_artist) entries["Artist"] = *_artist;
  if (_album) entries["Album"] = *_album;
  if (_stationTitle) entries["Station"] = *_stationTitle;
  entries["Review"] = _userReview;
  return entries;
}

bool Song::isEqual(const foundation::Object* other) const {
  const auto* song = dynamic_cast<const Song*>(other);
  if (!song) return false;
  const auto same = [](const std::optional<std::string>& a, const std::optional<std::string>& b) {
    // Two absent values do not match, so a song without an album is unequal even to itself.
    return a && b && *a == *b;
  };
  return same(_title, song->_title) && same(_artist, song->_artist) && same(_album, song->_album);
}

void Song::markStarted() {
  _playResult = 1;
  _startedAtTime =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace quellora
