/*
 * Awaking sets the click action, makes the image a template and observes the router's volume
 * notifications. Each notification re-reads the device list and derives both visibility and on/off
 * state from it; awaking runs that same update once for the start. A click builds a new menu, lets
 * an AudioDeviceMenuController fill it, and drops both once the pop-up call has returned.
 */
#include "ui/AirPlayButtonView.h"

#include <algorithm>

#include "audio/AudioController.h"
#include "ui/AudioDeviceMenuController.h"

namespace quellora {

void AirPlayButtonView::registerClass() {
  foundation::registerClass(kClassName, [] { return std::make_shared<AirPlayButtonView>(); });
}

AirPlayButtonView::AirPlayButtonView() { cell()->setAccessibilityDescription("airplay"); }

AirPlayButtonView::~AirPlayButtonView() {
  // The observer's lambda holds a bare `this`, so it must not outlive the button. Token 0 means
  // none was registered.
  if (_volumesObserver != 0) foundation::NotificationCenter::defaultCenter().removeObserver(_volumesObserver);
}

void AirPlayButtonView::awakeFromNib() {
  setHidden(true);
  setTarget(shared_from_this());
  setAction("_didClickAirPlayButton:");
  if (auto picture = image()) {
    // Marking a copy leaves the original image, which other controls may share, unchanged.
    auto templateImage = picture->copy();
    templateImage->setTemplate(true);
    setImage(templateImage);
  }
  if (_volumesObserver == 0) {
    _volumesObserver = foundation::NotificationCenter::defaultCenter().addObserver(
        kAudioControllerVolumesDidChangeNotification, nullptr,
        [this](const foundation::Notification&) { _audioControllerVolumesDidChange(); });
  }
  _audioControllerVolumesDidChange();
}

void AirPlayButtonView::_audioControllerVolumesDidChange() {
  const auto devices = AudioController::sharedController()->deviceArray();
  const bool remotePlays = std::any_of(devices.begin(), devices.end(), [](const std::shared_ptr<AudioDevice>& device) {
    return device->isEnabled() && !device->isLocalDevice();
  });
  setHidden(devices.size() < 2);
  setState(remotePlays ? appkit::kControlStateValueOn : appkit::kControlStateValueOff);
}

void AirPlayButtonView::_didClickAirPlayButton(foundation::Object*) {
  setState(state() == appkit::kControlStateValueOn ? appkit::kControlStateValueOff : appkit::kControlStateValueOn);
  _airPlayDevicesMenu = std::make_shared<appkit::Menu>();
  auto controller = std::make_shared<AudioDeviceMenuController>();
  controller->attachToMenu(_airPlayDevicesMenu);
  // The menu is new, so item 0 is the master-volume item that attachToMenu adds first.
  const auto masterItem = _airPlayDevicesMenu->itemAtIndex(0);
  const double masterWidth = masterItem && masterItem->view() ? masterItem->view()->frame().size.width : 0;
  // With a button 30 wide and a master item 128 wide, x is -98, which lines up the two right
  // edges. The local `controller` keeps following the devices during this call.
  _airPlayDevicesMenu->popUpMenuPositioningItem(masterItem, appkit::Point{frame().size.width - masterWidth, 0}, this);
  _airPlayDevicesMenu = nullptr;
}

const foundation::ActionTable& AirPlayButtonView::actionTable() const {
  static const foundation::ActionTable table(
      Button::actionTable(), {{"_didClickAirPlayButton:", &AirPlayButtonView::_didClickAirPlayButton}});
  return table;
}

}  // namespace quellora
