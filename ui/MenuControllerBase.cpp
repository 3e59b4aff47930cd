/*
 * Builds the control section of a menu from the service's two capability lists, and tells from the
 * item count whether a placeholder is needed.
 */
#include "ui/MenuControllerBase.h"

#include "app/ZVLocalized.h"

namespace quellora {
namespace {

// Without an action the item shows disabled in an auto-enabling menu.
std::shared_ptr<appkit::MenuItem> placeholderItem(const char* key) {
  return std::make_shared<appkit::MenuItem>(ZVLocalized::stringWithKey(key), "", "");
}

}  // namespace

void MenuControllerBase::addControlItemsToMenuForMusicService(appkit::Menu& menu,
                                                              const std::shared_ptr<MusicService>& service) {
  if (!service) {
    menu.addItem(placeholderItem(kNothingPlayingKey));
    return;
  }
  const long countBefore = menu.numberOfItems();
  const auto& playback = service->playbackCapabilities();
  const auto& rating = service->ratingCapabilities();
  for (const auto& command : playback) menu.addItem(command->menuItem());
  // Both lists are non-empty here, so the separator cannot end up first or last in the section.
  if (playback.size() >= 3 && rating.size() >= 2) menu.addItem(appkit::MenuItem::separatorItem());
  for (const auto& command : rating) menu.addItem(command->menuItem());
  // Compares counts because the menu may have held items before the call, so testing it for
  // emptiness would not do.
  if (menu.numberOfItems() == countBefore) menu.addItem(placeholderItem(kNoControlsAvailableKey));
}

}  // namespace quellora
