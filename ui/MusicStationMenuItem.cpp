/*
 * Keeps a menu item's title in step with the player. A starting service sets title and icon; a
 * starting song composes the title again from station and service and passes it through
 * fittedTitle(), which cuts UTF-8 text by whole characters. Items come from create(), as the
 * constructor alone attaches no submenu.
 */
#include "ui/MusicStationMenuItem.h"

#include "app/MenuItemExtensions.h"
#include "app/MusicPlayer.h"
#include "app/ZVLocalized.h"
#include "appkit/Font.h"

namespace quellora {
namespace {

constexpr const char* kEllipsis = "\u2026";

// UTF-8 continuation bytes have the top bits 10. In "…" (E2 80 A6) the last two bytes match, while
// E2 masked gives C0 and does not.
bool isContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Removes the last whole character (a UTF-8 sequence, never a part of one).
void removeLastCharacter(std::string& text) {
  while (!text.empty() && isContinuationByte(text.back())) text.pop_back();
  if (!text.empty()) text.pop_back();
}

// The white space a title may begin or end with: ASCII, no-break and the typographic spaces.
bool isWhiteSpace(std::string_view character) {
  // These are one to three bytes long, so they are compared with a whole character, not byte by
  // byte.
  static constexpr std::string_view kSpaces[] = {
      " ", "\t", "\n", "\r", "\v", "\f", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
      "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  for (std::string_view space : kSpaces) {
    if (character == space) return true;
  }
  return false;
}

std::size_t firstCharacterLength(std::string_view text) {
  std::size_t length = 1;
  while (length < text.size() && isContinuationByte(text[length])) ++length;
  return length;
}

std::size_t lastCharacterStart(std::string_view text) {
  // The text must not be empty, or the subtraction would wrap around; trimmed() checks that first.
  std::size_t start = text.size() - 1;
  while (start > 0 && isContinuationByte(text[start])) --start;
  return start;
}

std::string trimmed(std::string_view text) {
  while (!text.empty() && isWhiteSpace(text.substr(0, firstCharacterLength(text)))) {
    text.remove_prefix(firstCharacterLength(text));
  }
  while (!text.empty() && isWhiteSpace(text.substr(lastCharacterStart(text)))) {
    text.remove_suffix(text.size() - lastCharacterStart(text));
  }
  return std::string(text);
}

const appkit::Font& titleFont() {
  static const auto font =
      appkit::Font::systemFontOfSize(appkit::Font::systemFontSizeForControlSize(appkit::ControlSize::Regular));
  return *font;
}

bool isTooWide(std::string_view text) { return titleFont().widthOfString(text) > MusicStationMenuItem::kMaximumTitleWidth; }

}  // namespace

std::shared_ptr<MusicStationMenuItem> MusicStationMenuItem::create() {
  auto item = std::make_shared<MusicStationMenuItem>();
  item->_recentItemsMenuController = std::make_shared<RecentItemsMenuController>();
  item->setSubmenu(item->_recentItemsMenuController->menu());
  return item;
}

void MusicStationMenuItem::musicPlayerDidStartMusicService(MusicPlayer&, const std::shared_ptr<MusicService>& service) {
  if (!service) return;
  setTitle(service->title());
  MenuItemExtensions::setScaledImage(*this, service->icon());
}

void MusicStationMenuItem::musicPlayerDidStartSong(MusicPlayer& player, const std::shared_ptr<Song>& song) {
  const std::string base = player.service() ? player.service()->title() : std::string();
  std::string text = base;
  const std::string station = song && song->stationTitle() ? *song->stationTitle() : std::string();
  if (!station.empty()) {
    // A service without a title reads as the station alone, not "Jazz on ".
    text = base.empty() ? station : ZVLocalized::stringWithFormat(kStationOnServiceFormat, station, base);
    // Gives up the service's name before cutting any characters of the station's.
    if (isTooWide(text)) text = station;
  }
  setTitle(fittedTitle(std::move(text)));
}

std::string MusicStationMenuItem::fittedTitle(std::string text) {
  if (!isTooWide(text)) return text;
  while (!text.empty() && isTooWide(text)) removeLastCharacter(text);
  // The limit applies to the text before the ellipsis is added. Trimming turns a cut "Jazz " into
  // "Jazz…" and not "Jazz …".
  return trimmed(text) + kEllipsis;
}

}  // namespace quellora
