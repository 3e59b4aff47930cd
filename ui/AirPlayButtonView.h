#pragma once
// The AirPlay button that an interface file places: shown while speakers exist besides the
// computer's output, on while one of them plays, and a click pops the speaker section up in a
// menu of its own, flush with the button's right edge.

#include <memory>

#include "appkit/Button.h"
#include "appkit/Menu.h"
#include "appkit/Responder.h"
#include "foundation/NotificationCenter.h"

namespace quellora {

class AirPlayButtonView : public appkit::Button, public appkit::NibAwaking {
 public:
  static constexpr const char* kClassName = "AirPlayButtonView";

  // Makes the class known to interface files.
  static void registerClass();

  AirPlayButtonView();
  ~AirPlayButtonView() override;

  void awakeFromNib() override;
  void _didClickAirPlayButton(foundation::Object* sender);
  // Hidden while fewer than two devices exist; on while an enabled device is not the computer's.
  void _audioControllerVolumesDidChange();

  // The pop-up menu while it is shown.
  const std::shared_ptr<appkit::Menu>& airPlayDevicesMenu() const { return _airPlayDevicesMenu; }
  const foundation::ActionTable& actionTable() const override;

 private:
  std::shared_ptr<appkit::Menu> _airPlayDevicesMenu;
  foundation::ObserverToken _volumesObserver = 0;
};

}  // namespace quellora
