/*
 * Places a Chromium window inside an application view through a foreign-window host, and turns the
 * two history keys that host forwards into CEF key events for the owning browser.
 */
#include "cef/BrowserWindow.h"

#include "appkit/Event.h"
#include "appkit/View.h"
#include "appkit/gtk/ForeignWindowHost.h"
#include "cef/PageBrowser.h"

namespace cef {

namespace {

// The arrows as key equivalents, and their Windows virtual key codes.
const std::string kLeftArrow = "\xEF\x9C\x82";   // U+F702
const std::string kRightArrow = "\xEF\x9C\x83";  // U+F703
constexpr int kVirtualKeyLeft = 0x25;
constexpr int kVirtualKeyRight = 0x27;

}  // namespace

std::unique_ptr<BrowserWindow> BrowserWindow::create(void* parentView, pid_t chromium, const std::string& windowClass,
                                                     const std::string& title, PageBrowser& browser,
                                                     std::function<void()> onShown) {
  auto* view = static_cast<appkit::View*>(parentView);
  if (!view) return nullptr;
  // Needs a view already held by a shared_ptr; shared_from_this throws otherwise.
  auto shared = std::static_pointer_cast<appkit::View>(view->shared_from_this());
  auto host = appkit::gtk::ForeignWindowHost::create(shared, chromium, windowClass, title,
                                                     [onShown = std::move(onShown)](bool) { onShown(); });
  if (!host) return nullptr;
  PageBrowser* owner = &browser;  // owns this object, so outlives the host's handler
  host->setForwardedKeys({{kLeftArrow, appkit::kEventModifierFlagCommand}, {kRightArrow, appkit::kEventModifierFlagCommand}},
                         [owner](const appkit::Event& event) {
                           CefKeyEvent key;
                           key.type = KEYEVENT_RAWKEYDOWN;
                           // Command is reported as Control: Command with the left arrow arrives
                           // as Control plus 0x25.
                           key.modifiers = EVENTFLAG_CONTROL_DOWN;
                           // Only two keys are forwarded, so anything but left counts as right;
                           // forwarding a third key means extending this choice.
                           key.windows_key_code = event.keyCode() == appkit::kKeyCodeLeftArrow ? kVirtualKeyLeft : kVirtualKeyRight;
                           owner->SendKeyEvent(key, const_cast<appkit::Event*>(&event));
                         });
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<BrowserWindow>(new BrowserWindow(std::move(host)));
}

BrowserWindow::BrowserWindow(std::unique_ptr<appkit::gtk::ForeignWindowHost> host) : _host(std::move(host)) {}

// Defaulted here because the header only forward-declares the host, and unique_ptr needs the
// complete type to delete it.
BrowserWindow::~BrowserWindow() = default;

void BrowserWindow::focus() { _host->focus(); }

}  // namespace cef
