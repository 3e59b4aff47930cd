/*
 * Links one AudioDevice to a checkbox and a slider in both directions. Volume notifications and
 * the view's loading copy the device's state into the controls, while the two actions write a
 * control's value to the device. The observer exists from construction on, before the outlets are
 * set, so the methods check device and controls for null.
 */
#include "ui/AudioDeviceViewController.h"

#include <cmath>

#include "audio/AudioController.h"

namespace quellora {

std::shared_ptr<AudioDeviceViewController> AudioDeviceViewController::create(std::shared_ptr<AudioDevice> device) {
  auto controller = std::make_shared<AudioDeviceViewController>();
  // Set before anyone asks for the view, because viewDidLoad takes the title and the first values
  // from the device.
  controller->_audioDevice = std::move(device);
  return controller;
}

AudioDeviceViewController::AudioDeviceViewController() : ViewController(kNibName) {
  _volumesObserver = foundation::NotificationCenter::defaultCenter().addObserver(
      kAudioControllerVolumesDidChangeNotification, nullptr,
      [this](const foundation::Notification&) { _audioControllerVolumesDidChange(); });
}

AudioDeviceViewController::~AudioDeviceViewController() {
  // The lambda captured a bare `this`; a notification after destruction would call into a dead
  // object.
  foundation::NotificationCenter::defaultCenter().removeObserver(_volumesObserver);
}

void AudioDeviceViewController::viewDidLoad() {
  if (_checkbox && _audioDevice) _checkbox->setTitle(_audioDevice->deviceName());
  _audioControllerVolumesDidChange();
}

void AudioDeviceViewController::_audioControllerVolumesDidChange() {
  if (!_audioDevice) return;
  if (_checkbox) _checkbox->setState(_audioDevice->isEnabled() ? appkit::kControlStateValueOn : appkit::kControlStateValueOff);
  // A volume of 49.9 shows as 49. This changes just the slider; the device keeps its fraction.
  if (_slider) _slider->setIntegerValue(static_cast<long>(std::trunc(_audioDevice->audioVolume())));
}

void AudioDeviceViewController::_checkboxDidChange(foundation::Object*) {
  // Any state other than on, a mixed one included, turns the device off.
  if (_audioDevice && _checkbox) _audioDevice->setEnabled(_checkbox->state() == appkit::kControlStateValueOn);
}

void AudioDeviceViewController::_sliderDidMove(foundation::Object*) {
  // Passes the slider's fractional value on, without the truncation used for display.
  if (_audioDevice && _slider) _audioDevice->setAudioVolume(_slider->doubleValue());
}

bool AudioDeviceViewController::setOutlet(std::string_view name, const std::shared_ptr<foundation::Object>& value) {
  if (name == "checkbox") return assignOutlet<appkit::Button>(_checkbox, value);
  if (name == "slider") return assignOutlet<appkit::Slider>(_slider, value);
  // Names not handled here go to the base class.
  return ViewController::setOutlet(name, value);
}

const foundation::ActionTable& AudioDeviceViewController::actionTable() const {
  static const foundation::ActionTable table(ViewController::actionTable(),
                                             {
                                                 {"_checkboxDidChange:", &AudioDeviceViewController::_checkboxDidChange},
                                                 {"_sliderDidMove:", &AudioDeviceViewController::_sliderDidMove},
                                             });
  return table;
}

}  // namespace quellora
