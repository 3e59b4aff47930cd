// Song notifications as a real notification server receives them: which entry point shows what
// for each kind of song and setting, the icon's pixels, and replacement by category.
#include "ui/NotificationSystem.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "PrivateSessionBus.h"
#include "RecordingNotificationServer.h"
#include "TemporaryHome.h"
#include "app/Song.h"
#include "appkit/Application.h"
#include "appkit/Bitmap.h"
#include "appkit/Image.h"
#include "foundation/Bundle.h"
#include "foundation/UserDefaults.h"

namespace quellora {
namespace {

using testing::PrivateSessionBus;
using testing::RecordingNotificationServer;
using Received = RecordingNotificationServer::Received;

// A picture of `width` x 1 pixels whose colours tell it apart.
std::shared_ptr<appkit::Image> stripe(int width, std::uint8_t red) {
  // The second byte grows by 50 for each pixel: a width of 4 gives 0, 50, 100 and 150. From the
  // seventh pixel on the value would pass 255 and wrap, as 300 becomes 44.
  appkit::Bitmap bitmap(width, 1);
  for (int x = 0; x < width; ++x) {
    auto* p = bitmap.pixel(x, 0);
    p[0] = red;
    p[1] = static_cast<std::uint8_t>(x * 50);
    p[2] = 200;
    p[3] = 255;
  }
  return std::make_shared<appkit::Image>(bitmap);
}

std::vector<std::uint8_t> pixelsOf(const appkit::Image& image) { return image.bitmap().pixels(); }

// Filled by position in the tests. A missing text and an empty one are different inputs, and both
// occur: an artist of "" must be left out of the body just like none at all.
struct SongFields {
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::int32_t review = Song::kReviewNone;
  bool artwork = false;
};

class NotificationSystemTest : public ::testing::Test {
 protected:
  // One home for the process: the setting's default is registered once per process, so its
  // defaults stay the same object from test to test.
  static foundation::testing::TemporaryHome& home() {
    // Made at the first call and never destroyed, so its environment holds until the process ends.
    // The bundle and the defaults are reset after the variable is set, so both start from the new
    // surroundings.
    static auto* made = [] {
      auto* folder = new foundation::testing::TemporaryHome();
      folder->environment().set("QUELLORA_BUNDLE", QUELLORA_TEST_BUNDLE);
      foundation::Bundle::resetMainForTesting();
      foundation::UserDefaults::resetStandardUserDefaults();
      return folder;
    }();
    return *made;
  }

  void SetUp() override {
    home();
    // The bus is a member and thus already started when SetUp runs. Nothing below can work without
    // it, so the test stops here with the reason.
    ASSERT_TRUE(_bus.isRunning()) << _bus.error();
    appkit::Application::sharedApplication()->setApplicationIconImage(_icon);
    // Created before the server joins the bus, so a notification system has to cope with a server
    // that appears only later.
    _system = NotificationSystem::create();
    _server = std::make_unique<RecordingNotificationServer>(_bus.address());
    ASSERT_TRUE(_server->isReady());
  }
  void TearDown() override {
    // The application and the defaults outlive the test. Removing the key, rather than storing a
    // value, lets the registered default show through again for the next test.
    appkit::Application::sharedApplication()->setApplicationIconImage(nullptr);
    foundation::UserDefaults::standardUserDefaults()->removeObject(kShowNotificationsKey);
  }

  std::shared_ptr<Song> song(const SongFields& fields) const {
    auto made = std::make_shared<Song>();
    made->setTitle(fields.title);
    made->setArtist(fields.artist);
    made->setAlbum(fields.album);
    made->setUserReview(fields.review);
    if (fields.artwork) made->setArtwork(_artwork);
    return made;
  }

  // What `post` shows: the notification it made, or none. A marker of another category follows
  // it (so that it cannot take the place of the post's), and what arrives before the marker is
  // the post's.
  std::optional<Received> shownBy(const std::function<void()>& post, bool postIsRating = false) {
    // Waiting for 0 returns at once with what has arrived so far. With 3 earlier notifications, a
    // post that shows nothing brings the count to 4, the marker alone, and one that shows
    // something brings it to 5.
    const std::size_t before = _server->waitFor(0).size();
    post();
    auto marker = song({"marker", {}, {}});
    // The marker must appear whatever the setting is, so it is a forced start or a rating; neither
    // is held back when notifications are switched off.
    if (postIsRating) {
      _system->showNotificationForSong(marker, true);
    } else {
      _system->showNotificationForSong(marker, Song::kReviewLiked);
    }
    auto received = _server->waitFor(before + 1);
    // The marker has only a title, which both layouts then put in the body. A next notification
    // without that word therefore belongs to the post.
    if (received.size() > before && received[before].body.find("marker") == std::string::npos) {
      // Waits for the marker as well. Otherwise it could arrive during the next call and be taken
      // for that call's own notification.
      received = _server->waitFor(before + 2);
      EXPECT_EQ(received.size(), before + 2);
      return received[before];
    }
    EXPECT_EQ(received.size(), before + 1);
    return std::nullopt;
  }

  // Declared first, so it is destroyed last, after the server and the notification system that
  // connect to it.
  PrivateSessionBus _bus;
  // The two pictures differ in width and in colour, so comparing the pixels tells which of them
  // was sent.
  std::shared_ptr<appkit::Image> _icon = stripe(3, 10);
  std::shared_ptr<appkit::Image> _artwork = stripe(4, 240);
  std::shared_ptr<NotificationSystem> _system;
  std::unique_ptr<RecordingNotificationServer> _server;
};

// A start has the title as its summary and the artist and album as lines of the body. With neither
// of them known, the title moves to the body and the summary stays empty. A liked song gets an
// extra line, a disliked one does not. A rating puts the verdict in the summary and all known
// fields in the body; the values 0 and 3 show nothing.
TEST_F(NotificationSystemTest, EachEntryPointShowsItsLayout) {
  enum Entry { Start, ForcedStart, Rating0, Rating1, Rating2, Rating3 };
  const SongFields full{"Song", "Artist", "Album"};
  const SongFields artistOnly{"Song", "Artist", {}};
  const SongFields albumOnly{"Song", "", "Album"};
  const SongFields titleOnly{"Song", {}, {}};
  const SongFields liked{"Song", "Artist", {}, Song::kReviewLiked, true};
  const SongFields likedTitleOnly{"Song", {}, {}, Song::kReviewLiked};
  const SongFields disliked{"Song", "Artist", "Album", Song::kReviewDisliked, true};
  const SongFields empty{{}, {}, {}};
  const SongFields markup{"Rock & Roll <Live>", "AC/DC & Friends", "<Best>"};
  struct Case {
    const char* what;
    SongFields fields;
    Entry entry;
    bool setting;
    bool shown;
    const char* summary;
    const char* body;
    bool artworkIcon;
  } cases[] = {
      {"start, all fields", full, Start, true, true, "Song", "Artist\nAlbum", false},
      {"start, setting off", full, Start, false, false, "", "", false},
      {"forced start, setting off", full, ForcedStart, false, true, "Song", "Artist\nAlbum", false},
      {"forced start, setting on", full, ForcedStart, true, true, "Song", "Artist\nAlbum", false},
      {"artist only", artistOnly, Start, true, true, "Song", "Artist", false},
      {"empty artist, album", albumOnly, Start, true, true, "Song", "Album", false},
      {"title only", titleOnly, Start, true, true, "", "Song", false},
      {"liked, with artwork", liked, Start, true, true, "Song", "Artist\n\u2665 Liked", true},
      {"liked, title only", likedTitleOnly, Start, true, true, "", "Song\n\u2665 Liked", false},
      {"disliked start has no line", disliked, Start, true, true, "Song", "Artist\nAlbum", true},
      {"nothing known", empty, Start, true, true, "", "", false},
      {"markup shown whole", markup, Start, true, true, "Rock & Roll <Live>", "AC/DC & Friends\n<Best>", false},
      {"rating 0", full, Rating0, true, false, "", "", false},
      {"rating 1", full, Rating1, true, true, "\u2665 Liked", "Song\nArtist\nAlbum", false},
      {"rating 2, setting off", disliked, Rating2, false, true, "\u2716 Disliked", "Song\nArtist\nAlbum", true},
      {"rating 1, title only", titleOnly, Rating1, true, true, "\u2665 Liked", "Song", false},
      {"rating 3", full, Rating3, true, false, "", "", false},
  };
  auto defaults = foundation::UserDefaults::standardUserDefaults();
  // Has to be checked before the loop, which stores a value of its own over the registered
  // default.
  EXPECT_TRUE(_system->isEnabled());  // registered as "YES"
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Stored for each row, so no row depends on the setting that the previous one left behind.
    defaults->setBool(c.setting, kShowNotificationsKey);
    auto played = song(c.fields);
    // Tells shownBy() which category the post belongs to, so that the marker is taken from the
    // other one.
    const bool rating = c.entry != Start && c.entry != ForcedStart;
    auto shown = shownBy([&] {
      switch (c.entry) {
        case Start: _system->showNotificationForSong(played, false); break;
        case ForcedStart: _system->showNotificationForSong(played, true); break;
        // The type is spelled out because the method is overloaded: a bool is the forced flag of a
        // start, an std::int32_t is a rating.
        case Rating0: _system->showNotificationForSong(played, std::int32_t{0}); break;
        case Rating1: _system->showNotificationForSong(played, std::int32_t{1}); break;
        case Rating2: _system->showNotificationForSong(played, std::int32_t{2}); break;
        case Rating3: _system->showNotificationForSong(played, std::int32_t{3}); break;
      }
    }, rating);
    // Must hold before the fields are read. A row that expects nothing is done after this check,
    // which is why its texts are left empty.
    ASSERT_EQ(shown.has_value(), c.shown);
    if (!shown) continue;
    EXPECT_EQ(shown->applicationName, "Quellora");
    EXPECT_EQ(shown->summary, c.summary);
    EXPECT_EQ(shown->body, c.body);
    ASSERT_TRUE(shown->image);
    // Artwork takes the place of the application's icon when the song has some; otherwise the icon
    // set in SetUp is sent.
    EXPECT_EQ(shown->image->pixels, pixelsOf(c.artworkIcon ? *_artwork : *_icon));
  }
}

// Tried with the forced start and a valid rating, the two calls that do show something for a real
// song. The marker's arrival proves that nothing came before it.
TEST_F(NotificationSystemTest, NoSongShowsNothing) {
  EXPECT_FALSE(shownBy([&] { _system->showNotificationForSong(nullptr, true); }));
  EXPECT_FALSE(shownBy([&] { _system->showNotificationForSong(nullptr, Song::kReviewLiked); }, true));
}

// Starts, liked starts and ratings each keep their own last notification. The fifth post is again
// a plain start and replaces the first one's id, although a liked start and a rating came in
// between.
TEST_F(NotificationSystemTest, ANewSongReplacesTheLastOfItsCategory) {
  const std::function<void()> posts[] = {
      [&] { _system->showNotificationForSong(song({"One", "A", {}}), false); },
      [&] { _system->showNotificationForSong(song({"Two", "B", {}}), false); },
      [&] { _system->showNotificationForSong(song({"Three", "C", {}, Song::kReviewLiked}), false); },
      [&] { _system->showNotificationForSong(song({"Three", "C", {}}), Song::kReviewDisliked); },
      [&] { _system->showNotificationForSong(song({"Four", "D", {}}), true); },
  };
  std::vector<Received> received;
  for (const auto& post : posts) {
    post();  // each one after the last has arrived, so none is dropped as replaced while queued
    // The list holds everything received so far, so its size plus one is the count that includes
    // the post just made.
    received = _server->waitFor(received.size() + 1);
  }
  ASSERT_EQ(received.size(), 5u);
  // A replaced id of 0 marks a new notification, as nothing of this category has been shown
  // before.
  EXPECT_EQ(received[0].replacesId, 0u);
  EXPECT_EQ(received[1].replacesId, received[0].id);
  EXPECT_EQ(received[2].replacesId, 0u);
  EXPECT_EQ(received[3].replacesId, 0u);
  // The second post replaced the first under the same id, so the first id is still the right one
  // to replace here.
  EXPECT_EQ(received[4].replacesId, received[0].id);
}

TEST_F(NotificationSystemTest, RegistersItsFourCategoriesUnderTheBundleName) {
  const auto registration = _system->registrationDictionaryForNotificationBridge();
  // Compared as an array, so the order counts as well as the names. The same list is expected
  // under both keys: none of the categories is left out of the defaults.
  const foundation::Array names{"Song started", "Liked song started", "Song liked/disliked", "Station started"};
  EXPECT_EQ(registration.at("ApplicationName"), foundation::Value("Quellora"));
  EXPECT_EQ(registration.at("AllNotifications"), foundation::Value(names));
  EXPECT_EQ(registration.at("DefaultNotifications"), foundation::Value(names));
  EXPECT_TRUE(_system->hasNetworkClientEntitlement());
}

}  // namespace
}  // namespace quellora
