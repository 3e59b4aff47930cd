#pragma once
// Browsers, their hosts and their frames, and the plain structures that go with creating them.

#include <cstdint>
#include <string>

#include "cef/CefBase.h"
#include "cef/CefProcessMessage.h"

class CefBrowser;
class CefBrowserHost;
class CefClient;
struct CefKeyEvent;

// The application window system's own event object, handed through untouched.
using CefEventHandle = void*;

// Where a browser's view goes: a child of `parent_view` at the given place, or (all zero) a window
// of its own.
struct CefWindowInfo {
  void* parent_view = nullptr;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool hidden = false;

  void SetAsChild(void* parent, int left, int top, int w, int h) {
    parent_view = parent;
    x = left;
    y = top;
    width = w;
    height = h;
  }
};

struct CefBrowserSettings {
  size_t size = sizeof(CefBrowserSettings);
};

// The window features a page asked for with window.open.
struct CefPopupFeatures {
  int x = 0;
  bool xSet = false;
  int y = 0;
  bool ySet = false;
  int width = 0;
  bool widthSet = false;
  int height = 0;
  bool heightSet = false;
  bool menuBarVisible = true;
  bool statusBarVisible = true;
  bool toolBarVisible = true;
  bool scrollbarsVisible = true;
  bool dialog = false;
};

struct CefPoint {
  int x = 0;
  int y = 0;
};

// One frame of a page. Operations on a frame whose page has gone do nothing (IsValid is false).
class CefFrame : public virtual CefBaseRefCounted {
 public:
  virtual bool IsValid() = 0;
  virtual void LoadURL(const CefString& url) = 0;
  // Shows `html` in this frame while the frame keeps `url` as its address.
  virtual void LoadString(const CefString& html, const CefString& url) = 0;
  // Runs later in the frame's page; nothing is returned.
  virtual void ExecuteJavaScript(const CefString& code, const CefString& scriptUrl, int startLine) = 0;
  // An addition of this layer. On the main frame: `scripts` (each parsed on its own, in order) run
  // first in every new document of the page's frames, before any script of the page, for as long as
  // the page stays at the main frame's present host; they replace those given before. The present
  // document runs them too, unless it is the one the main frame's starting load is about to show.
  // On another frame, and by default: they run now, as ExecuteJavaScript does.
  virtual void ExecuteJavaScriptInNewDocuments(const std::vector<CefString>& scripts) {
    for (const CefString& script : scripts) ExecuteJavaScript(script, "", 0);
  }
  virtual bool IsMain() = 0;
  virtual CefString GetURL() = 0;
  // Stable for the life of the frame and unique among all frames of the process.
  virtual int64_t GetIdentifier() = 0;
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
};

class CefBrowser : public virtual CefBaseRefCounted {
 public:
  virtual CefRefPtr<CefBrowserHost> GetHost() = 0;
  virtual bool CanGoBack() = 0;
  virtual void GoBack() = 0;
  virtual bool CanGoForward() = 0;
  virtual void GoForward() = 0;
  virtual void Reload() = 0;
  virtual int GetIdentifier() = 0;
  virtual bool IsSame(CefRefPtr<CefBrowser> that) = 0;
  virtual bool IsPopup() = 0;
  virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
  // None when no frame of this browser has the identifier.
  virtual CefRefPtr<CefFrame> GetFrame(int64_t identifier) = 0;
  virtual bool SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) = 0;
};

class CefBrowserHost : public virtual CefBaseRefCounted {
 public:
  // Asynchronous: the client's OnAfterCreated follows. False when the browser layer is not running.
  static bool CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const CefString& url,
                            const CefBrowserSettings& settings, void* requestContext = nullptr);

  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  virtual CefRefPtr<CefClient> GetClient() = 0;
  // Without force the page's unload handlers run first and the client's DoClose is asked.
  virtual void CloseBrowser(bool forceClose) = 0;
  virtual void SetFocus(bool focus) = 0;
  virtual void SetWindowVisibility(bool visible) = 0;
  virtual void ShowDevTools(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                            const CefBrowserSettings& settings, const CefPoint& inspectElementAt) = 0;
  // A key event the application's window received: the client's OnPreKeyEvent sees it first and,
  // unless it consumes it, the page gets it.
  virtual void SendKeyEvent(const CefKeyEvent& event, CefEventHandle osEvent = nullptr) = 0;
};
