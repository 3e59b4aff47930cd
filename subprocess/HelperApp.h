#pragma once
// The application object of every child process the browser starts: in a renderer it registers
// the page bridge; nothing else of the browser's child-process work is changed.

#include "cef/CefApp.h"

namespace quellora {

class HelperApp : public CefApp, public CefRenderProcessHandler {
 public:
  // CefApp
  void OnBeforeCommandLineProcessing(const CefString& processType, CefRefPtr<CefCommandLine> commandLine) override;
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return nullptr; }
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

  // CefRenderProcessHandler
  void OnWebKitInitialized() override;
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId sourceProcess,
                                CefRefPtr<CefProcessMessage> message) override;

 private:
  IMPLEMENT_REFCOUNTING(HelperApp);
};

}  // namespace quellora
