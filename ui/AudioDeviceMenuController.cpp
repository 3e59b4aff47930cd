/*
 * Attaching appends the master-volume item, subscribes to the router's add and remove
 * notifications, then sends the devices already present down the same path that later arrivals
 * take. _knownAudioDevices is in order of arrival and its size decides whether device items exist
 * at all. Their position is worked out from the menu itself, through the AudioDeviceViewController
 * each one carries as its represented object. A shared_ptr must own the controller before it
 * attaches, because it hands itself to the menu as delegate.
 */
#include "ui/AudioDeviceMenuController.h"

#include <algorithm>

#include "app/Logging.h"
#include "app/ViewExtensions.h"
#include "audio/AudioController.h"
#include "ui/AudioDeviceViewController.h"

namespace quellora {
namespace {

using Attribute = appkit::LayoutAttribute;

std::shared_ptr<AudioDeviceViewController> deviceControllerOf(const appkit::MenuItem& item) {
  // Null for an item without a device controller, such as the master-volume item, so callers can
  // walk the whole menu.
  return std::dynamic_pointer_cast<AudioDeviceViewController>(item.representedObject());
}

std::shared_ptr<AudioDevice> deviceOf(const foundation::Notification& notification) {
  // The cast is unchecked: use it just for notifications whose object is an AudioDevice or null.
  return std::static_pointer_cast<AudioDevice>(notification.object);
}

// Where a device's item goes among the others: the computer's output first, then by name.
bool goesBefore(const AudioDevice& device, const AudioDevice& other) {
  if (device.isLocalDevice() != other.isLocalDevice()) return device.isLocalDevice();
  // Equal names give false, so a new device lands after its namesake.
  return other.deviceName() > device.deviceName();
}

}  // namespace

AudioDeviceMenuController::AudioDeviceMenuController() : _masterVolumeSlider(MasterVolumeSliderView::create({})) {}

AudioDeviceMenuController::~AudioDeviceMenuController() {
  for (auto token : _observers) foundation::NotificationCenter::defaultCenter().removeObserver(token);
}

void AudioDeviceMenuController::attachToMenu(const std::shared_ptr<appkit::Menu>& menu) {
  _menu = menu;
  // Otherwise, attaching to a second menu would take each present device for a duplicate and give
  // it no item.
  _knownAudioDevices.clear();
  _addMasterVolumeSlider();
  // Attaching again keeps the first pair of observers; a second pair would report each change
  // twice.
  if (_observers.empty()) {
    auto& center = foundation::NotificationCenter::defaultCenter();
    _observers.push_back(center.addObserver(kAudioControllerDidAddDeviceNotification, nullptr,
                                            [this](const foundation::Notification& n) { didAddAudioDevice(n); }));
    _observers.push_back(center.addObserver(kAudioControllerDidRemoveDeviceNotification, nullptr,
                                            [this](const foundation::Notification& n) { didRemoveAudioDevice(n); }));
  }
  for (const auto& device : AudioController::sharedController()->deviceArray()) _addAudioDevice(device);
  _menu->setDelegate(shared_from_this());
}

void AudioDeviceMenuController::_addMasterVolumeSlider() {
  auto container = std::make_shared<appkit::View>(appkit::Rect(0, 0, kMasterItemWidth, kMasterItemHeight));
  container->setAutoresizingMask(appkit::kViewWidthSizable | appkit::kViewHeightSizable);
  container->addSubview(_masterVolumeSlider);
  // An item 128 wide with 22 at both ends leaves the slider 84. The right offset is negative
  // because it runs inward from the right edge.
  ViewExtensions::constrainToSuperviewOffset(_masterVolumeSlider, Attribute::Left, kMasterSliderInset);
  ViewExtensions::constrainToSuperviewOffset(_masterVolumeSlider, Attribute::Right, -kMasterSliderInset);
  ViewExtensions::constrainToSuperview(_masterVolumeSlider, Attribute::CenterY);
  ViewExtensions::constrainToSuperview(_masterVolumeSlider, Attribute::Height);
  auto item = std::make_shared<appkit::MenuItem>();
  item->setView(container);
  _menu->addItem(item);
}

void AudioDeviceMenuController::didAddAudioDevice(const foundation::Notification& notification) {
  if (auto device = deviceOf(notification)) _addAudioDevice(device);
}

void AudioDeviceMenuController::_addAudioDevice(const std::shared_ptr<AudioDevice>& device) {
  if (std::find(_knownAudioDevices.begin(), _knownAudioDevices.end(), device) != _knownAudioDevices.end()) {
    LogMessage(5, "Status item menu received duplicate audio device \"%@\"", device->deviceName());
    return;
  }
  _knownAudioDevices.push_back(device);
  // A single device gets no item. With A, B and C arriving in turn, A adds nothing, B adds items
  // for A and then B, and C adds just its own.
  if (_knownAudioDevices.size() == 2) _addItemForDevice(_knownAudioDevices.front());
  if (_knownAudioDevices.size() > 1) _addItemForDevice(device);
}

void AudioDeviceMenuController::_addItemForDevice(const std::shared_ptr<AudioDevice>& device) {
  if (!_menu) return;
  auto controller = AudioDeviceViewController::create(device);
  auto item = std::make_shared<appkit::MenuItem>();
  item->setRepresentedObject(controller);
  item->setView(controller->view());
  const auto& items = _menu->items();
  for (std::size_t index = 0; index < items.size(); ++index) {
    const auto other = deviceControllerOf(*items[index]);
    // The item goes in front of the first device item it sorts before. With the master item, the
    // computer, "Bedroom" and "Kitchen" in the menu, "Den" passes the first three and is inserted
    // at index 3. If nothing sorts after it, it is appended.
    if (other && other->audioDevice() && goesBefore(*device, *other->audioDevice())) {
      _menu->insertItem(item, static_cast<long>(index));
      return;
    }
  }
  _menu->addItem(item);
}

void AudioDeviceMenuController::didRemoveAudioDevice(const foundation::Notification& notification) {
  const auto device = deviceOf(notification);
  std::erase(_knownAudioDevices, device);
  _removeItemForDevice(device);
  // Mirrors the step at two devices in _addAudioDevice: the one left over loses its item too. If
  // it has none, the search finds nothing and the menu stays as it is.
  if (_knownAudioDevices.size() == 1) _removeItemForDevice(_knownAudioDevices.front());
}

void AudioDeviceMenuController::_removeItemForDevice(const std::shared_ptr<AudioDevice>& device) {
  if (!_menu) return;
  const auto& items = _menu->items();
  const auto found = std::find_if(items.begin(), items.end(), [&](const std::shared_ptr<appkit::MenuItem>& item) {
    const auto controller = deviceControllerOf(*item);
    return controller && controller->audioDevice() == device;
  });
  if (found == items.end()) return;
  const auto item = *found;  // a copy: removing it changes the list
  _menu->removeItem(item);
}

void AudioDeviceMenuController::menuWillOpen(appkit::Menu&) { AudioController::sharedController()->refreshDevices(); }

}  // namespace quellora
