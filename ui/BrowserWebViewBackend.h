#pragma once
// Renders an AppKit web view's pages with a page of the browser layer (the same Chromium as the
// main window's), and reports its titles, navigations and failures to the view as the view's
// delegates expect them.

#include <memory>

#include "appkit/WebView.h"
#include "cef/CefBase.h"

namespace quellora {

class BrowserWebViewBackend : public appkit::WebViewBackend {
 public:
  // Gives `view` a backend; its page is made with the first load.
  static void attach(const std::shared_ptr<appkit::WebView>& view);

  explicit BrowserWebViewBackend(const std::shared_ptr<appkit::WebView>& view);
  ~BrowserWebViewBackend() override;

  void loadURL(appkit::WebFrame& frame, const std::string& url) override;
  void loadHTMLString(appkit::WebFrame& frame, const std::string& html, const std::string& baseURL) override;
  void close() override;

 private:
  class Client;
  // Counted by the browser layer as well: it outlives this object until its page has closed.
  CefRefPtr<Client> _client;
};

}  // namespace quellora
