/*
 * Answers CEF's callbacks in a child process: the native script extension is registered when
 * WebKit starts, the command line stays as it is, and browser messages are reported as unhandled.
 */
#include "subprocess/HelperApp.h"

#include "cef/CefV8.h"
#include "subprocess/ScriptBridgeHandler.h"

namespace quellora {

void HelperApp::OnBeforeCommandLineProcessing(const CefString&, CefRefPtr<CefCommandLine>) {}

void HelperApp::OnWebKitInitialized() {
  CefRegisterExtension(ScriptBridgeHandler::kExtensionName, ScriptBridgeHandler::kExtensionSource,
                       new ScriptBridgeHandler());
}

bool HelperApp::OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefProcessId, CefRefPtr<CefProcessMessage>) {
  return false;
}

}  // namespace quellora
