#pragma once
// The web music service that the main frame shows: its address, icon, display title and the
// commands its page declared.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Command.h"
#include "foundation/Url.h"

namespace appkit {
class Image;
}

namespace quellora {

class MusicService : public foundation::Object {
 public:
  // `url` is none when the frame's address was no valid URL.
  explicit MusicService(std::optional<foundation::Url> url);

  // Appends the command to the capabilities and to the playback or rating list its tag names;
  // nothing for no command.
  void addCapability(const std::shared_ptr<Command>& command);
  const std::vector<std::shared_ptr<Command>>& capabilities() const { return _capabilities; }
  const std::vector<std::shared_ptr<Command>>& playbackCapabilities() const { return _playbackCapabilities; }
  const std::vector<std::shared_ptr<Command>>& ratingCapabilities() const { return _ratingCapabilities; }

  // The adapter's title (empty text counts as set); none is logged and ignored.
  void setTitle(const std::optional<std::string>& title);
  // The adapter's title when set, else the content title.
  std::string title() const;
  void setTitleFromHTML(const std::optional<std::string>& pageTitle);
  void setTitleFromURL(const std::optional<foundation::Url>& url);
  // The name label of an address: the host's label second from the end, lower-cased.
  static std::optional<std::string> _hostFromURL(const std::optional<foundation::Url>& url);

  const std::optional<foundation::Url>& URL() const { return _URL; }
  void setURL(std::optional<foundation::Url> url) { _URL = std::move(url); }
  const std::shared_ptr<appkit::Image>& icon() const { return _icon; }
  void setIcon(std::shared_ptr<appkit::Image> icon) { _icon = std::move(icon); }

 private:
  std::vector<std::shared_ptr<Command>> _capabilities;
  std::vector<std::shared_ptr<Command>> _playbackCapabilities;
  std::vector<std::shared_ptr<Command>> _ratingCapabilities;
  std::optional<std::string> _adapterTitle;
  std::string _contentTitle;
  std::optional<foundation::Url> _URL;
  std::shared_ptr<appkit::Image> _icon;
};

}  // namespace quellora
