#pragma once
// One device's item in the speaker section (interface file "AudioDevice"): a checkbox with the
// device's name that turns it on and off, and its volume slider, 0 to 100. The controls show the
// device as it is when the view loads and after every volume change of the router.

#include <memory>

#include "appkit/Button.h"
#include "appkit/Slider.h"
#include "appkit/ViewController.h"
#include "audio/AudioDevice.h"
#include "foundation/NotificationCenter.h"

namespace quellora {

class AudioDeviceViewController : public appkit::ViewController {
 public:
  static constexpr const char* kNibName = "AudioDevice";

  static std::shared_ptr<AudioDeviceViewController> create(std::shared_ptr<AudioDevice> device);
  AudioDeviceViewController();
  ~AudioDeviceViewController() override;

  const std::shared_ptr<AudioDevice>& audioDevice() const { return _audioDevice; }
  void setAudioDevice(std::shared_ptr<AudioDevice> device) { _audioDevice = std::move(device); }
  const std::shared_ptr<appkit::Button>& checkbox() const { return _checkbox; }
  void setCheckbox(std::shared_ptr<appkit::Button> checkbox) { _checkbox = std::move(checkbox); }
  const std::shared_ptr<appkit::Slider>& slider() const { return _slider; }
  void setSlider(std::shared_ptr<appkit::Slider> slider) { _slider = std::move(slider); }

  void viewDidLoad() override;
  // Checkbox on while the device is enabled; slider at its volume, truncated toward zero.
  void _audioControllerVolumesDidChange();
  // The user's changes, straight to the device.
  void _checkboxDidChange(foundation::Object* sender);
  void _sliderDidMove(foundation::Object* sender);

  bool setOutlet(std::string_view name, const std::shared_ptr<foundation::Object>& value) override;
  const foundation::ActionTable& actionTable() const override;

 private:
  std::shared_ptr<AudioDevice> _audioDevice;
  std::shared_ptr<appkit::Button> _checkbox;
  std::shared_ptr<appkit::Slider> _slider;
  foundation::ObserverToken _volumesObserver = 0;
};

}  // namespace quellora
