#pragma once
// The status menu's view of the song now playing (interface file "NowPlaying"): its title, an
// artist line (the artist, else the album, else the station) and its artwork, or a CD picture
// when there is none. The fields are observable and the view follows them.

#include <memory>
#include <string>

#include "app/MusicPlayerDelegate.h"
#include "appkit/Image.h"
#include "appkit/ImageView.h"
#include "appkit/TextField.h"
#include "appkit/ViewController.h"
#include "foundation/Object.h"

namespace quellora {

class NowPlayingViewController : public appkit::ViewController, public MusicPlayerDelegate {
 public:
  static constexpr const char* kNibName = "NowPlaying";
  // The picture shown for a song without artwork, in the bundle's resources.
  static constexpr const char* kNoArtworkImageName = "CDAudioVolumeIcon";

  NowPlayingViewController();

  void musicPlayerDidStartSong(MusicPlayer& player, const std::shared_ptr<Song>& song) override;

  std::string songTitle() const { return _songTitle.value(); }
  void setSongTitle(std::string title) { _songTitle.set(std::move(title)); }
  std::string songArtist() const { return _songArtist.value(); }
  void setSongArtist(std::string artist) { _songArtist.set(std::move(artist)); }
  std::shared_ptr<appkit::Image> songArtwork() const { return _songArtwork.value(); }
  void setSongArtwork(std::shared_ptr<appkit::Image> artwork) { _songArtwork.set(std::move(artwork)); }
  const std::shared_ptr<appkit::Image>& noArtworkPlaceholder() const { return _noArtworkPlaceholder; }

  void viewDidLoad() override;
  bool setOutlet(std::string_view name, const std::shared_ptr<foundation::Object>& value) override;

 private:
  foundation::ObservableProperty<std::string> _songTitle;
  foundation::ObservableProperty<std::string> _songArtist;
  foundation::ObservableProperty<std::shared_ptr<appkit::Image>> _songArtwork;
  std::shared_ptr<appkit::Image> _noArtworkPlaceholder;
  std::shared_ptr<appkit::TextField> _titleField;
  std::shared_ptr<appkit::TextField> _artistField;
  std::shared_ptr<appkit::ImageView> _artworkView;
};

}  // namespace quellora
