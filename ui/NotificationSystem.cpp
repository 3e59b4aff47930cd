/*
 * Turns a song into a notification and hands it to the shared bridge. Both showNotificationForSong
 * overloads check their conditions, join the non-empty song fields into lines with _appendValue,
 * choose a category and end in _postNotification. The category names live in one static struct
 * that starts with English keys and is localized in place by the class initializer. The
 * constructor and the category accessors therefore run that initializer before anything reads the
 * names.
 */
#include "ui/NotificationSystem.h"

#include "app/ApplicationExtensions.h"
#include "app/BundleIcon.h"
#include "app/Song.h"
#include "app/ZVLocalized.h"
#include "appkit/Image.h"
#include "foundation/UserDefaults.h"
#include "notifications/NotificationBridge.h"

namespace quellora {

namespace {

// Not localized.
constexpr char kLikedLine[] = "\u2665 Liked";
constexpr char kDislikedLine[] = "\u2716 Disliked";

// Each default is both the English text and the lookup key; the class initializer overwrites it
// with the localized string.
struct Categories {
  std::string songStarted = "Song started";
  std::string likedSongStarted = "Liked song started";
  std::string songRated = "Song liked/disliked";
  std::string stationStarted = "Station started";
};

// Localized once, on the class's first use, before any notification is posted.
Categories& categories() {
  static Categories texts;
  return texts;
}

void initializeNotificationSystemClass() {
  // The body must run only once: a second pass would use the already localized texts as keys.
  foundation::initializeClass<NotificationSystem>([] {
    foundation::UserDefaults::standardUserDefaults()->registerDefaults({{kShowNotificationsKey, "YES"}});
    Categories& texts = categories();
    for (std::string* text : {&texts.songStarted, &texts.likedSongStarted, &texts.songRated, &texts.stationStarted}) {
      *text = ZVLocalized::stringWithKey(*text);
    }
  });
}

// A missing value and an empty string count the same, so neither leaves a blank line.
bool hasText(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

NotificationSystem::NotificationSystem(MadeByCreate) { initializeNotificationSystemClass(); }

std::shared_ptr<NotificationSystem> NotificationSystem::create() {
  // make_shared needs a public constructor; the private tag type keeps create() as the intended
  // way in.
  auto system = std::make_shared<NotificationSystem>(MadeByCreate{});
  notifications::NotificationBridge::shared().setDelegate(system);
  return system;
}

const std::string& NotificationSystem::songStartedCategory() {
  initializeNotificationSystemClass();
  return categories().songStarted;
}

const std::string& NotificationSystem::likedSongStartedCategory() {
  initializeNotificationSystemClass();
  return categories().likedSongStarted;
}

const std::string& NotificationSystem::songRatedCategory() {
  initializeNotificationSystemClass();
  return categories().songRated;
}

const std::string& NotificationSystem::stationStartedCategory() {
  initializeNotificationSystemClass();
  return categories().stationStarted;
}

foundation::Dictionary NotificationSystem::registrationDictionaryForNotificationBridge() {
  // Going through the accessors makes sure the names are localized before they are registered, so
  // they match the names used when posting.
  const foundation::Array names{songStartedCategory(), likedSongStartedCategory(), songRatedCategory(),
                                stationStartedCategory()};
  return {{notifications::kApplicationNameKey, bundleName()},
          {notifications::kAllNotificationsKey, names},
          {notifications::kDefaultNotificationsKey, names}};
}

bool NotificationSystem::isEnabled() const {
  return foundation::UserDefaults::standardUserDefaults()->boolForKey(kShowNotificationsKey);
}

void NotificationSystem::showNotificationForSong(const std::shared_ptr<Song>& song, bool force) {
  if (!song || !(force || isEnabled())) return;
  std::string description;
  std::optional<std::string> title;
  // With an artist or album, the song title is the heading, as in title "Song", text
  // "Artist\nAlbum". With neither, the heading stays unset and the song title becomes the first
  // line of the text.
  if (hasText(song->artist()) || hasText(song->album())) {
    title = song->title();
    _appendValue(song->artist(), description);
    _appendValue(song->album(), description);
  } else {
    _appendValue(song->title(), description);
  }
  // A pointer, so that a liked song can switch to the other category; both strings are static and
  // outlive the call.
  const std::string* category = &songStartedCategory();
  if (song->userReview() == Song::kReviewLiked) {
    _appendValue(std::string(kLikedLine), description);
    category = &likedSongStartedCategory();
  }
  _postNotification(*category, title, description, song->artwork());
}

// The argument type picks the overload: true or false means force, an integer means a review. Here
// the liked or disliked line is the heading and the song title moves into the text.
void NotificationSystem::showNotificationForSong(const std::shared_ptr<Song>& song, std::int32_t review) {
  if (!song || (review != Song::kReviewLiked && review != Song::kReviewDisliked)) return;
  const std::string title = review == Song::kReviewLiked ? kLikedLine : kDislikedLine;
  std::string description;
  _appendValue(song->title(), description);
  _appendValue(song->artist(), description);
  _appendValue(song->album(), description);
  _postNotification(songRatedCategory(), title, description, song->artwork());
}

void NotificationSystem::_appendValue(const std::optional<std::string>& value, std::string& text) {
  if (!hasText(value)) return;
  // The line break goes in front of a value only when text is already there, so the result never
  // starts or ends with a break added here.
  if (!text.empty()) text += "\n";
  text += *value;
}

void NotificationSystem::_postNotification(const std::string& category, const std::optional<std::string>& title,
                                           const std::string& description,
                                           const std::shared_ptr<appkit::Image>& artwork) {
  notifications::Notification notification;
  notification.title = title;
  notification.description = description;
  notification.name = category;
  // The song's artwork wins over the application icon; with neither, iconData is left as it was
  // constructed.
  if (artwork) {
    notification.iconData = artwork->TIFFRepresentation();
  } else if (auto icon = bundleIcon()) {
    notification.iconData = icon->TIFFRepresentation();
  }
  notification.priority = 0;
  notification.isSticky = false;
  // The identifier is the category and not unique to a song, so two song-start notifications carry
  // the same one.
  notification.identifier = category;
  notifications::NotificationBridge::shared().notify(notification);
}

}  // namespace quellora
