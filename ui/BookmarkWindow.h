#pragma once
// The bookmark chooser's own window when it floats over a page: title-less, vibrant, movable by
// its background, never listed in the Windows menu. It takes the keyboard but never becomes the
// main window, and the close command goes to the window it floats over.

#include "appkit/Window.h"

namespace quellora {

class BookmarkWindow : public appkit::Window {
 public:
  void initWithContentRect(appkit::Rect contentRect, unsigned styleMask, appkit::BackingStoreType backing,
                           bool defer) override;

  bool canBecomeKeyWindow() const override { return true; }
  bool canBecomeMainWindow() const override { return false; }
  // The parent window's answer; no without a parent.
  bool validateMenuItem(appkit::MenuItem& item) override;
  // Passed to the parent window.
  void performClose(foundation::Object* sender) override;
};

}  // namespace quellora
