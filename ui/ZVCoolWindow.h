#pragma once
// The main window: the system draws no title; a label of its own sits centred in the title bar,
// cut in the middle when the title is too long. A window controller that offers to make first
// responders (FirstResponderForwarding) is asked first.

#include <memory>
#include <string>

#include "appkit/Window.h"
#include "ui/ZVTextField.h"

namespace quellora {

// A window controller that decides its window's first responders.
class FirstResponderForwarding {
 public:
  virtual bool makeFirstResponder(const std::shared_ptr<appkit::Responder>& responder) = 0;

 protected:
  ~FirstResponderForwarding() = default;
};

class ZVCoolWindow : public appkit::Window {
 public:
  static constexpr const char* kClassName = "ZVCoolWindow";
  static constexpr const char* kTitleFontName = "Helvetica Neue Light";
  static constexpr double kTitleFontSize = 18;
  // The label is at most the title bar's width less this.
  static constexpr double kTitleMargin = 270;
  // Below the default, so a long title is cut rather than widening the label.
  static constexpr float kTitleCompressionResistance = 50;

  // Makes the class known to interface files.
  static void registerClass();

  void initWithContentRect(appkit::Rect contentRect, unsigned styleMask, appkit::BackingStoreType backing,
                           bool defer) override;

  // The superview of the standard close button; null for an untitled window.
  std::shared_ptr<appkit::View> titleBarView() const;
  const std::shared_ptr<ZVTextField>& titleTextField() const { return _titleTextField; }

  void setTitle(const std::string& title) override;
  bool makeFirstResponder(const std::shared_ptr<appkit::Responder>& responder) override;

 private:
  void _commonInit();

  std::shared_ptr<ZVTextField> _titleTextField;
  bool _makingFirstResponder = false;
};

}  // namespace quellora
