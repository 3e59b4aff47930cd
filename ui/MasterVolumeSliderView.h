#pragma once
// The master-volume slider between a quiet and a loud speaker image. It shows the router's master
// volume and follows its changes; moving it sets the master volume, which scales every device.

#include <memory>

#include "appkit/ImageView.h"
#include "appkit/Slider.h"
#include "appkit/View.h"
#include "audio/AudioController.h"
#include "foundation/NotificationCenter.h"

namespace quellora {

class MasterVolumeSliderView : public appkit::View {
 public:
  static constexpr double kSliderInset = 18;
  static constexpr double kImageSide = 12;

  static std::shared_ptr<MasterVolumeSliderView> create(appkit::Rect frame);
  explicit MasterVolumeSliderView(appkit::Rect frame);
  ~MasterVolumeSliderView() override;

  void _sliderDidMove(foundation::Object* sender);
  void _audioControllerVolumesDidChange();

  const std::shared_ptr<appkit::Slider>& slider() const { return _slider; }
  const foundation::ActionTable& actionTable() const override;

 private:
  void build();
  std::shared_ptr<appkit::ImageView> _minMaxImageViewNamed(const std::string& name);

  std::shared_ptr<AudioController> _audioController;
  std::shared_ptr<appkit::Slider> _slider;
  std::shared_ptr<appkit::ImageView> _minImageView;
  std::shared_ptr<appkit::ImageView> _maxImageView;
  foundation::ObserverToken _volumesObserver = 0;
};

}  // namespace quellora
