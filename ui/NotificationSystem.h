#pragma once
// Announces what plays in desktop notifications: a new song (when "Show Notifications" is on, or
// when asked), and a like or dislike made with a keyboard shortcut. Main thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Object.h"
#include "notifications/NotificationBridgeDelegate.h"

namespace appkit {
class Image;
}

namespace quellora {

class Song;

inline const std::string kShowNotificationsKey = "Show Notifications";

class NotificationSystem : public foundation::Object, public notifications::NotificationBridgeDelegate {
 public:
  // A new system, registered as the notification framework's delegate.
  static std::shared_ptr<NotificationSystem> create();

 private:
  struct MadeByCreate {};

 public:
  explicit NotificationSystem(MadeByCreate);

  // The four notification names, localized: song started, liked song started, song liked or
  // disliked, station started (registered only).
  static const std::string& songStartedCategory();
  static const std::string& likedSongStartedCategory();
  static const std::string& songRatedCategory();
  static const std::string& stationStartedCategory();

  foundation::Dictionary registrationDictionaryForNotificationBridge() override;
  bool hasNetworkClientEntitlement() override { return true; }

  // The "Show Notifications" setting.
  bool isEnabled() const;
  // The song-start notification; shown when `force` or isEnabled(). A null song shows nothing.
  void showNotificationForSong(const std::shared_ptr<Song>& song, bool force);
  // The rating notification for review 1 (liked) or 2 (disliked); anything else, or no song,
  // shows nothing. Shown whatever the setting says.
  void showNotificationForSong(const std::shared_ptr<Song>& song, std::int32_t review);

 private:
  static void _appendValue(const std::optional<std::string>& value, std::string& text);
  void _postNotification(const std::string& category, const std::optional<std::string>& title,
                         const std::string& description, const std::shared_ptr<appkit::Image>& artwork);
};

}  // namespace quellora
