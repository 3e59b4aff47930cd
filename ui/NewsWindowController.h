#pragma once
// The news window: an article page in a web view, an OK button and a choice to see the article
// again at the next launch. One window at a time; it is dropped when it closes.

#include <memory>
#include <optional>

#include "appkit/WebView.h"
#include "appkit/Window.h"
#include "appkit/WindowController.h"
#include "foundation/Url.h"

namespace appkit {
class Button;
class TextField;
}  // namespace appkit

namespace quellora {

class NewsWindowController : public appkit::WindowController,
                             public appkit::WindowDelegate,
                             public appkit::WebFrameLoadDelegate,
                             public appkit::WebPolicyDelegate {
 public:
  // Made on first use from the interface file "NewsWindow", with its window loaded; null when the
  // file cannot be loaded.
  static std::shared_ptr<NewsWindowController> sharedController();

  NewsWindowController();

  void loadWithURLCanShowAgain(const std::optional<foundation::Url>& url, bool canShowAgain);

  void ok(foundation::Object* sender);
  void showAgainLater(foundation::Object* sender);

  void windowDidLoad() override;
  void windowWillClose(appkit::Window& window) override;

  void webViewDidReceiveTitleForFrame(appkit::WebView& view, const std::string& title, appkit::WebFrame& frame) override;
  void webViewDecidePolicyForNavigationAction(appkit::WebView& view, const foundation::Dictionary& actionInformation,
                                              const std::string& url, appkit::WebFrame& frame,
                                              const std::shared_ptr<appkit::WebPolicyDecisionListener>& listener) override;
  void webViewDidFailProvisionalLoadWithErrorForFrame(appkit::WebView& view, const foundation::Error& error,
                                                      appkit::WebFrame& frame) override;
  void webViewDidFailLoadWithErrorForFrame(appkit::WebView& view, const foundation::Error& error,
                                           appkit::WebFrame& frame) override;

  // Outlets: "webView", "noNewsTodayText", "showAgainButton" (and "window").
  bool setOutlet(std::string_view name, const std::shared_ptr<foundation::Object>& value) override;
  const foundation::ActionTable& actionTable() const override;

  const std::shared_ptr<appkit::WebView>& webView() const { return _webView; }
  const std::shared_ptr<appkit::TextField>& noNewsTodayText() const { return _noNewsTodayText; }
  const std::shared_ptr<appkit::Button>& showAgainButton() const { return _showAgainButton; }
  const std::optional<foundation::Url>& currentArticleURL() const { return _currentArticleURL; }

 private:
  void showErrorPage(const foundation::Error& error, appkit::WebFrame& frame);

  std::shared_ptr<appkit::WebView> _webView;
  std::shared_ptr<appkit::TextField> _noNewsTodayText;
  std::shared_ptr<appkit::Button> _showAgainButton;
  std::optional<foundation::Url> _currentArticleURL;
};

}  // namespace quellora
