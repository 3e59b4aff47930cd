#pragma once
// The application's delegate until the application controller takes its place: at launch it
// shows a browser view of the last visited page (or the start page) in a window and makes a
// music player follow the page; at quit it lets the window close and disconnects the player.

#include <memory>
#include <optional>
#include <string>

#include "app/MusicPlayer.h"
#include "app/ZVWebViewDelegate.h"
#include "appkit/Application.h"
#include "appkit/Window.h"
#include "foundation/Object.h"
#include "foundation/Url.h"

namespace quellora {

class ZVWebView;

class StartupController : public foundation::Object,
                          public appkit::ApplicationDelegate,
                          public appkit::WindowDelegate,
                          public ZVWebViewDelegate {
 public:
  static constexpr const char* kClassName = "StartupController";
  static constexpr const char* kLastVisitedKey = "LastVisited";

  // Makes the class known to interface files.
  static void registerClass();
  // "LastVisited" when it holds a URL, else the bundle's start page.
  static std::optional<foundation::Url> startURL();

  const std::shared_ptr<MusicPlayer>& player() const { return _player; }
  const std::shared_ptr<ZVWebView>& webView() const { return _webView; }
  const std::shared_ptr<appkit::Window>& window() const { return _window; }

  // ApplicationDelegate
  void applicationDidFinishLaunching(const std::string& notificationName) override;
  void applicationWillTerminate(const std::string& notificationName) override;
  // WindowDelegate: a close while not quitting only hides the window.
  bool windowShouldClose(appkit::Window& window) override;
  void windowWillClose(appkit::Window& window) override;
  // ZVWebViewDelegate
  bool implements(Operation operation) const override;
  void webViewDidLogMessage(ZVWebView& view, const std::string& message) override;
  void webViewDidReceiveIcon(ZVWebView& view, const std::shared_ptr<appkit::Image>& icon) override;
  void webViewDidReceiveTitle(ZVWebView& view, const std::string& title) override;
  void webViewDidStartLoadForFrame(ZVWebView& view, const std::shared_ptr<ZVWebFrame>& frame) override;
  void webViewFrameDidPostValue(ZVWebView& view, const std::shared_ptr<ZVWebFrame>& frame, const std::string& name,
                                const std::string& value) override;
  bool webViewPopupWindowForURL(ZVWebView& view, const std::optional<foundation::Url>& url) override;

 private:
  std::shared_ptr<MusicPlayer> _player;
  std::shared_ptr<appkit::Window> _window;
  std::shared_ptr<ZVWebView> _webView;
};

}  // namespace quellora
