/*
 * Fixes the rules for comparing songs, for turning a song into a dictionary, for naming a service
 * and for sorting its capabilities by tag. Songs and services are built directly, with no browser
 * or player, and tables of cases cover the edges. The title tests together show a ranking: the
 * address gives the first title, a page title may replace it, and a title set through setTitle
 * holds against later page titles.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/Command.h"
#include "app/MusicService.h"
#include "app/Song.h"

namespace quellora {
namespace {

std::shared_ptr<Song> makeSong(std::optional<std::string> title, std::optional<std::string> artist,
                               std::optional<std::string> album) {
  auto song = std::make_shared<Song>();
  song->setTitle(std::move(title));
  song->setArtist(std::move(artist));
  song->setAlbum(std::move(album));
  return song;
}

TEST(SongTest, EqualOnlyWhenTitleArtistAndAlbumArePresentAndEqual) {
  struct Case {
    std::shared_ptr<Song> a, b;
    bool equal;
  };
  // A missing field never equals another missing one, so two songs without an album differ even
  // when the rest agrees. Empty strings count as present, which makes the last pair equal.
  const Case cases[] = {
      {makeSong("T", "A", std::nullopt), makeSong("T", "A", std::nullopt), false},
      {makeSong("T", "A", "L"), makeSong("T", "A", "L"), true},
      {makeSong("T", "A", "L"), makeSong("T", "A", "l"), false},
      {makeSong(std::nullopt, "A", "L"), makeSong(std::nullopt, "A", "L"), false},
      {makeSong("", "", ""), makeSong("", "", ""), true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.a->isEqual(c.b.get()), c.equal);
  // Another kind of object and a null pointer must both compare as unequal.
  foundation::Object notASong;
  EXPECT_FALSE(makeSong("T", "A", "L")->isEqual(&notASong));
  EXPECT_FALSE(makeSong("T", "A", "L")->isEqual(nullptr));
}

TEST(SongTest, DictionaryHoldsOnlyThePresentFieldsAndAlwaysTheReview) {
  auto song = makeSong("Song", std::nullopt, std::nullopt);
  song->setUserReview(2);
  // Absent fields are left out, not stored as empty values. The review has no absent state: the
  // second song never sets one and still yields 0.
  EXPECT_EQ(song->dictionary(), (foundation::Dictionary{{"Title", "Song"}, {"Review", 2}}));

  auto full = makeSong(std::nullopt, "Artist", "Album");
  full->setStationTitle("Radio");
  EXPECT_EQ(full->dictionary(),
            (foundation::Dictionary{{"Artist", "Artist"}, {"Album", "Album"}, {"Station", "Radio"}, {"Review", 0}}));
}

MusicService serviceAt(const std::string& address) { return MusicService(foundation::Url::fromString(address)); }

TEST(MusicServiceTest, ContentTitleFromTheAddress) {
  struct Case {
    const char* address;
    const char* title;
  };
  const Case cases[] = {
      {"https://music.example.com/play", "example"},
      {"https://EXAMPLE.COM/", "example"},
      {"http://Localhost:8080/x", "localhost"},
      {"http://127.0.0.1/", "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(serviceAt(c.address).title(), c.title) << c.address;
  EXPECT_EQ(MusicService(std::nullopt).title(), "");
  // This address parses without a host, so there is no label to take and the title is empty, as it
  // is with no address.
  EXPECT_EQ(serviceAt("spotify:track:1").title(), "");
}

TEST(MusicServiceTest, ContentTitleFromThePageTitle) {
  struct Case {
    const char* pageTitle;
    const char* expected;
  };
  // The rows fit one rule: split at the separators, trim, prefer a part containing the address
  // title "example" in any case, else take the shortest, and the first of equals. So "example
  // radio" beats the shorter "x", while "ab" beats "Long part" and, coming first, "cd". With no
  // separator, or nothing between separators, the text is kept whole and untrimmed.
  const Case cases[] = {
      {"Home - Example Music", "Example Music"},
      {"Radio / Mix of the day", "Radio"},
      {"  Just a title  ", "  Just a title  "},
      {" - / | ", " - / | "},
      {"Long part | ab | cd", "ab"},
      {"example radio|x", "example radio"},
      {"\tTabbed\t-Longer part", "Tabbed"},
  };
  for (const auto& c : cases) {
    MusicService service = serviceAt("https://www.example.com/");
    service.setTitleFromHTML(std::string(c.pageTitle));
    EXPECT_EQ(service.title(), c.expected) << c.pageTitle;
  }
  MusicService service = serviceAt("https://www.example.com/");
  // Neither a missing nor an empty page title may displace the title from the address.
  service.setTitleFromHTML(std::nullopt);
  service.setTitleFromHTML(std::string());
  EXPECT_EQ(service.title(), "example");
}

TEST(MusicServiceTest, AdapterTitleWinsEvenWhenEmptyAndNoneIsIgnored) {
  MusicService service = serviceAt("https://www.example.com/");
  service.setTitle(std::nullopt);
  EXPECT_EQ(service.title(), "example");
  // An empty string is a real choice here, unlike a missing one: it replaces "example", and the
  // page title that follows cannot undo it.
  service.setTitle(std::string());
  EXPECT_EQ(service.title(), "");
  service.setTitleFromHTML(std::string("Other"));
  EXPECT_EQ(service.title(), "");
}

TEST(MusicServiceTest, CapabilitiesAreSplitByTagWithoutRemovingDuplicates) {
  auto target = std::make_shared<foundation::Object>();
  const auto play = Command::commandWithIdentifierTargetTag("playPause", target, Command::kPlaybackTag);
  const auto like = Command::commandWithIdentifierTargetTag("likeSong", target, Command::kRatingTag);
  // Made without a tag, so it appears in the full list but in neither of the two filtered ones.
  const auto show = Command::commandWithIdentifierTarget("showSong", target);
  MusicService service = serviceAt("https://www.example.com/");
  service.addCapability(play);
  service.addCapability(like);
  service.addCapability(show);
  // The second add of the same command is kept, in order, while the null after it is dropped: five
  // calls leave four entries. The lists compare shared pointers, so the very same objects must
  // come back.
  service.addCapability(play);
  service.addCapability(nullptr);
  using List = std::vector<std::shared_ptr<Command>>;
  EXPECT_EQ(service.capabilities(), (List{play, like, show, play}));
  EXPECT_EQ(service.playbackCapabilities(), (List{play, play}));
  EXPECT_EQ(service.ratingCapabilities(), (List{like}));
}

}  // namespace
}  // namespace quellora
