/*
 * Ties a slider to the audio controller's master volume in both directions. A drag goes through
 * the action `_sliderDidMove:` into the controller, and the volumes-changed notification copies
 * the controller's value back into the slider. The controller owns the value. The constructor just
 * subscribes; create() then calls build() to make the subviews.
 */
#include "ui/MasterVolumeSliderView.h"

#include "app/ViewExtensions.h"

namespace quellora {
namespace {

using Attribute = appkit::LayoutAttribute;

}  // namespace

std::shared_ptr<MasterVolumeSliderView> MasterVolumeSliderView::create(appkit::Rect frame) {
  auto view = std::make_shared<MasterVolumeSliderView>(frame);
  // build() calls shared_from_this(), which needs a shared_ptr that already owns the view, so this
  // cannot move into the constructor.
  view->build();
  return view;
}

MasterVolumeSliderView::MasterVolumeSliderView(appkit::Rect frame)
    : View(frame), _audioController(AudioController::sharedController()) {
  _volumesObserver = foundation::NotificationCenter::defaultCenter().addObserver(
      kAudioControllerVolumesDidChangeNotification, nullptr,
      [this](const foundation::Notification&) { _audioControllerVolumesDidChange(); });
}

MasterVolumeSliderView::~MasterVolumeSliderView() {
  // The observer's lambda holds a bare `this`, so it must not outlive the view.
  foundation::NotificationCenter::defaultCenter().removeObserver(_volumesObserver);
}

void MasterVolumeSliderView::build() {
  _slider = std::make_shared<appkit::Slider>();
  _slider->setControlSize(appkit::ControlSize::Small);
  _slider->setMinValue(0);
  _slider->setMaxValue(static_cast<double>(AudioController::kMaximumVolume));
  _slider->setAccessibilityDescription("master volume");
  _slider->setTarget(shared_from_this());
  _slider->setAction("_sliderDidMove:");
  _slider->setIntegerValue(static_cast<long>(_audioController->masterVolume()));
  addSubview(_slider);
  ViewExtensions::constrainToSuperview(_slider, Attribute::Height);
  ViewExtensions::constrainToSuperview(_slider, Attribute::CenterY);
  // The images take 12 points at each edge and the slider starts at 18, which leaves a gap of 6.
  ViewExtensions::constrainToSuperviewOffset(_slider, Attribute::Left, kSliderInset);
  ViewExtensions::constrainToSuperviewOffset(_slider, Attribute::Right, -kSliderInset);

  _minImageView = _minMaxImageViewNamed("Volume-Low");
  ViewExtensions::constrainToSuperview(_minImageView, Attribute::Left);
  ViewExtensions::constrainToSuperview(_minImageView, Attribute::CenterY);
  _maxImageView = _minMaxImageViewNamed("Volume-High");
  ViewExtensions::constrainToSuperview(_maxImageView, Attribute::Right);
  ViewExtensions::constrainToSuperview(_maxImageView, Attribute::CenterY);
}

std::shared_ptr<appkit::ImageView> MasterVolumeSliderView::_minMaxImageViewNamed(const std::string& name) {
  auto imageView = std::make_shared<appkit::ImageView>();
  imageView->setImage(appkit::Image::imageNamed(name));
  imageView->setImageScaling(appkit::ImageScaling::ProportionallyDown);
  addSubview(imageView);
  ViewExtensions::constrainToWidthHeight(imageView, kImageSide, kImageSide);
  return imageView;
}

void MasterVolumeSliderView::_sliderDidMove(foundation::Object*) {
  // The cast relies on the minimum of 0 set in build(): a negative value would wrap to a huge
  // volume.
  _audioController->setMasterVolume(static_cast<std::uint64_t>(_slider->integerValue()));
}

void MasterVolumeSliderView::_audioControllerVolumesDidChange() {
  // The observer is registered before build() makes the slider, so a notification can find it
  // null.
  if (_slider) _slider->setIntegerValue(static_cast<long>(_audioController->masterVolume()));
}

const foundation::ActionTable& MasterVolumeSliderView::actionTable() const {
  static const foundation::ActionTable table(View::actionTable(),
                                             {{"_sliderDidMove:", &MasterVolumeSliderView::_sliderDidMove}});
  return table;
}

}  // namespace quellora
