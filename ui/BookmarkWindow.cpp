/*
 * Gives the chooser's floating window its look once, at initialisation, and passes menu validation
 * and closing on to the parent window, so that those commands still act on the page's window while
 * this one holds the keyboard.
 */
#include "ui/BookmarkWindow.h"

#include "appkit/VisualEffectView.h"

namespace quellora {

void BookmarkWindow::initWithContentRect(appkit::Rect contentRect, unsigned styleMask, appkit::BackingStoreType backing,
                                         bool defer) {
  // The two style bits are added to the caller's mask, so even a borderless request gets a title
  // bar, which is then made transparent with the content reaching under it.
  appkit::Window::initWithContentRect(
      contentRect, styleMask | appkit::kWindowStyleMaskTitled | appkit::kWindowStyleMaskFullSizeContentView, backing,
      defer);
  setTitlebarAppearsTransparent(true);
  setMovableByWindowBackground(true);
  setExcludedFromWindowsMenu(true);
  // The backdrop takes its size from the old content view and then replaces it, so subviews must
  // be added to contentView() after this method has run.
  auto backdrop = std::make_shared<appkit::VisualEffectView>(contentView()->bounds());
  backdrop->setAppearanceName(appkit::kAppearanceNameVibrantLight);
  backdrop->setBlendingMode(appkit::VisualEffectBlendingMode::BehindWindow);
  backdrop->setState(appkit::VisualEffectState::Active);
  setContentView(backdrop);
}

bool BookmarkWindow::validateMenuItem(appkit::MenuItem& item) {
  auto parent = parentWindow();
  return parent && parent->validateMenuItem(item);
}

void BookmarkWindow::performClose(foundation::Object* sender) {
  if (auto parent = parentWindow()) parent->performClose(sender);
}

}  // namespace quellora
