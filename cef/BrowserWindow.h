#pragma once
// A browser's own Chromium window inside the application's view that CreateBrowser named as its
// parent: found among Chromium's windows by its placeholder title, moved into the view and kept at
// its frame. While the page has the keyboard, the history keys (Command with an arrow) still go to
// the client's keyboard handler first, as keys the application's window receives do.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

namespace appkit::gtk {
class ForeignWindowHost;
}

namespace cef {

class PageBrowser;

class BrowserWindow {
 public:
  // `parentView` is the application's view (an appkit::View). `onShown` runs once, when the window
  // is in place or could not be placed. Null when the application shows no windows.
  static std::unique_ptr<BrowserWindow> create(void* parentView, pid_t chromium, const std::string& windowClass,
                                               const std::string& title, PageBrowser& browser,
                                               std::function<void()> onShown);
  ~BrowserWindow();

  void focus();

 private:
  explicit BrowserWindow(std::unique_ptr<appkit::gtk::ForeignWindowHost> host);
  std::unique_ptr<appkit::gtk::ForeignWindowHost> _host;
};

}  // namespace cef
