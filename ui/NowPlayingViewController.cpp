/*
 * Passes each song change into three observable properties, which viewDidLoad ties to the outlets
 * set by setOutlet. Song updates write only to the properties and never touch the fields directly,
 * so they also work before the view is loaded.
 */
#include "ui/NowPlayingViewController.h"

#include "app/Song.h"

namespace quellora {
namespace {

// Returns a pointer into the candidate's own string, valid only while that song value stays
// unchanged. With artist "" and album "Blue" it gives "Blue"; null means that no candidate has
// text.
const std::string* firstNonEmpty(std::initializer_list<const std::optional<std::string>*> candidates) {
  for (const auto* candidate : candidates) {
    if (*candidate && !(*candidate)->empty()) return &**candidate;
  }
  return nullptr;
}

}  // namespace

NowPlayingViewController::NowPlayingViewController()
    : ViewController(kNibName), _noArtworkPlaceholder(appkit::Image::imageNamed(kNoArtworkImageName)) {}

// A null song clears both texts and brings back the placeholder picture, so nothing of the
// previous song remains.
void NowPlayingViewController::musicPlayerDidStartSong(MusicPlayer&, const std::shared_ptr<Song>& song) {
  setSongTitle(song && song->title() ? *song->title() : std::string());
  setSongArtwork(song && song->artwork() ? song->artwork() : _noArtworkPlaceholder);
  const std::string* artist = song ? firstNonEmpty({&song->artist(), &song->album(), &song->stationTitle()}) : nullptr;
  setSongArtist(artist ? *artist : std::string());
}

void NowPlayingViewController::viewDidLoad() {
  // The fields are the controller's and end with it; a field that goes first is no longer told.
  if (_titleField) foundation::bindProperty(_songTitle, _titleField, &appkit::Control::setStringValue);
  if (_artistField) foundation::bindProperty(_songArtist, _artistField, &appkit::Control::setStringValue);
  if (_artworkView) foundation::bindProperty(_songArtwork, _artworkView, &appkit::ImageView::setImage);
}

// Names not known here go on to the base class.
bool NowPlayingViewController::setOutlet(std::string_view name, const std::shared_ptr<foundation::Object>& value) {
  if (name == "titleField") return assignOutlet<appkit::TextField>(_titleField, value);
  if (name == "artistField") return assignOutlet<appkit::TextField>(_artistField, value);
  if (name == "artworkView") return assignOutlet<appkit::ImageView>(_artworkView, value);
  return ViewController::setOutlet(name, value);
}

}  // namespace quellora
