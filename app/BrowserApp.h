#pragma once
// The application's browser-process object: the browser's defaults everywhere, itself as its
// browser-process handler.

#include "cef/CefApp.h"

namespace quellora {

class BrowserApp : public CefApp, public CefBrowserProcessHandler {
 public:
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override;
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override;

 private:
  IMPLEMENT_REFCOUNTING(BrowserApp);
};

}  // namespace quellora
