/*
 * Offers this object for browser-process callbacks and no handler for render-process ones.
 */
#include "app/BrowserApp.h"

namespace quellora {

CefRefPtr<CefBrowserProcessHandler> BrowserApp::GetBrowserProcessHandler() { return this; }

CefRefPtr<CefRenderProcessHandler> BrowserApp::GetRenderProcessHandler() { return nullptr; }

}  // namespace quellora
