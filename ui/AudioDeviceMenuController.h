#pragma once
// The speaker section at the end of a menu: the master-volume item, then, while two or more
// devices are known, one item per device (the computer's output first, then the speakers by
// name). It follows devices that come and go, and asks the router to look for speakers again
// whenever its menu opens. Main thread only.

#include <memory>
#include <vector>

#include "appkit/Menu.h"
#include "audio/AudioDevice.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Object.h"
#include "ui/MasterVolumeSliderView.h"

namespace quellora {

class AudioDeviceMenuController : public foundation::Object, public appkit::MenuDelegate {
 public:
  static constexpr double kMasterItemWidth = 128;
  static constexpr double kMasterItemHeight = 26;
  static constexpr double kMasterSliderInset = 22;

  AudioDeviceMenuController();
  ~AudioDeviceMenuController();
  AudioDeviceMenuController(const AudioDeviceMenuController&) = delete;
  AudioDeviceMenuController& operator=(const AudioDeviceMenuController&) = delete;

  // Appends the section to `menu` (forgetting the devices known before) and becomes its delegate.
  void attachToMenu(const std::shared_ptr<appkit::Menu>& menu);

  void didAddAudioDevice(const foundation::Notification& notification);
  void didRemoveAudioDevice(const foundation::Notification& notification);
  void menuWillOpen(appkit::Menu& menu) override;

  const std::shared_ptr<MasterVolumeSliderView>& masterVolumeSlider() const { return _masterVolumeSlider; }

 private:
  void _addMasterVolumeSlider();
  void _addAudioDevice(const std::shared_ptr<AudioDevice>& device);
  void _addItemForDevice(const std::shared_ptr<AudioDevice>& device);
  void _removeItemForDevice(const std::shared_ptr<AudioDevice>& device);

  std::shared_ptr<appkit::Menu> _menu;
  std::shared_ptr<MasterVolumeSliderView> _masterVolumeSlider;
  std::vector<std::shared_ptr<AudioDevice>> _knownAudioDevices;
  std::vector<foundation::ObserverToken> _observers;
};

}  // namespace quellora
