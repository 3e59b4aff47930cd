/*
 * Keeps a label in the title bar in step with the window's title. The label is made after the base
 * class has set up the window, because its place is found through the close button.
 * First-responder requests go to a forwarding window controller first, and a flag lets that
 * controller call back into the window.
 */
#include "ui/ZVCoolWindow.h"

#include "app/ViewExtensions.h"
#include "appkit/Button.h"
#include "appkit/Font.h"
#include "appkit/WindowController.h"

namespace quellora {

void ZVCoolWindow::registerClass() {
  foundation::registerClass(kClassName, [] { return std::make_shared<ZVCoolWindow>(); });
}

void ZVCoolWindow::initWithContentRect(appkit::Rect contentRect, unsigned styleMask, appkit::BackingStoreType backing,
                                       bool defer) {
  appkit::Window::initWithContentRect(contentRect, styleMask, backing, defer);
  _commonInit();
}

void ZVCoolWindow::_commonInit() {
  setTitleVisibility(appkit::WindowTitleVisibility::Hidden);
  _titleTextField = ZVTextField::initLabelWithFrame(appkit::Rect());
  _titleTextField->setAlignment(appkit::TextAlignment::Center);
  _titleTextField->setFont(appkit::Font::fontWithName(kTitleFontName, kTitleFontSize));
  _titleTextField->cell()->setLineBreakMode(appkit::LineBreakMode::TruncatingMiddle);
  _titleTextField->cell()->setBackgroundStyle(appkit::BackgroundStyle::Raised);
  // A title set before the label existed reached only the base class, so it is copied here; later
  // ones come through setTitle.
  _titleTextField->setStringValue(title());
  // Where the desktop's frame shows the title already, it shows once.
  _titleTextField->setHidden(appkit::Window::desktopDrawsFrames());
  auto bar = titleBarView();
  // Without a title bar the label stays out of the view tree, though setTitle still updates it.
  if (!bar) return;
  bar->addSubview(_titleTextField);
  ViewExtensions::constrainToSuperview(_titleTextField, appkit::LayoutAttribute::CenterX);
  ViewExtensions::constrainToSuperview(_titleTextField, appkit::LayoutAttribute::CenterY);
  // In a bar 800 wide the label is at most 530 wide.
  ViewExtensions::constrainToSuperviewOffsetRelation(_titleTextField, appkit::LayoutAttribute::Width, -kTitleMargin,
                                                     appkit::LayoutRelation::LessThanOrEqual);
  _titleTextField->setContentCompressionResistancePriority(kTitleCompressionResistance,
                                                           appkit::LayoutConstraintOrientation::Horizontal);
}

std::shared_ptr<appkit::View> ZVCoolWindow::titleBarView() const {
  auto close = standardWindowButton(appkit::WindowButton::Close);
  return close ? close->superview() : nullptr;
}

void ZVCoolWindow::setTitle(const std::string& title) {
  appkit::Window::setTitle(title);
  if (_titleTextField) _titleTextField->setStringValue(title);
}

bool ZVCoolWindow::makeFirstResponder(const std::shared_ptr<appkit::Responder>& responder) {
  auto* forwarding = dynamic_cast<FirstResponderForwarding*>(windowController().get());
  // While the controller decides, its own call to this method goes to the base class; without the
  // flag the two would call each other endlessly.
  if (!forwarding || _makingFirstResponder) return appkit::Window::makeFirstResponder(responder);
  _makingFirstResponder = true;
  const bool made = forwarding->makeFirstResponder(responder);
  _makingFirstResponder = false;
  return made;
}

}  // namespace quellora
