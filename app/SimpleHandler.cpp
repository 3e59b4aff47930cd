/*
 * Receives the embedded browser's CEF callbacks and passes them to the view that owns the browser,
 * adding logging, an error page and a watch for servers that do not answer. The view may be gone
 * before the browser is, so callbacks fetch it afresh and do without it when there is none. The
 * view's browser is held from its creation until just before it closes; a close asked for earlier
 * is remembered and carried out on arrival. Popups can report here too, so several callbacks turn
 * them away first. A counter shared with delayed tasks tells whether a main-frame navigation is
 * still waiting.
 */
#include "app/SimpleHandler.h"

#include <cstdlib>

#include "app/ZVExtensions.h"
#include "app/Logging.h"
#include "app/ZVWebFrame.h"
#include "app/ZVWebView.h"
#include "appkit/Event.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Format.h"
#include "subprocess/ScriptBridgeHandler.h"

namespace quellora {

namespace {

constexpr const char* kErrorPageFormat =
    "<html><body bgcolor=\"white\"><h2>Failed to load URL %@ with error %@ (%d).</h2></body></html>";

bool beginsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

std::chrono::milliseconds SimpleHandler::noAnswerWait{30000};

SimpleHandler::SimpleHandler(const std::shared_ptr<ZVWebView>& view) : _view(view) {}

SimpleHandler::~SimpleHandler() = default;

void SimpleHandler::CloseViewBrowser(bool forceClose) {
  if (_browser) {
    _browser->GetHost()->CloseBrowser(forceClose);
    return;
  }
  // Quitting before the browser has arrived must not leave it open for good.
  _closeRequested = true;
  // Once a forced close was asked for, a later unforced request does not weaken it.
  _forceCloseRequested = _forceCloseRequested || forceClose;
}

// The list holds the frame identifier, the function name and then its arguments. The identifier
// travels as decimal text because CEF's list integers have only 32 bits. Returning false leaves
// messages of other names unhandled; a bridge message counts as handled even when the view is gone
// or the function is unknown.
bool SimpleHandler::OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefProcessId, CefRefPtr<CefProcessMessage> message) {
  if (message->GetName() != ScriptBridgeHandler::kPostMessageName) return false;
  CefRefPtr<CefListValue> arguments = message->GetArgumentList();
  const std::string identifierText = arguments->GetString(0);
  const int64_t identifier = std::strtoll(identifierText.c_str(), nullptr, 10);
  const std::string function = arguments->GetString(1);
  // The view's own browser: a message from a popup's page finds no frame there.
  std::shared_ptr<ZVWebFrame> frame = ZVWebFrame::fromFrame(_browser ? _browser->GetFrame(identifier) : nullptr);
  auto owner = view();
  if (!owner) return true;
  if (function == "log") {
    owner->OnLogMessage(arguments->GetString(2));
  } else if (function == "post") {
    owner->OnPostMessage(arguments->GetString(2), arguments->GetString(3), frame);
  }
  return true;
}

void SimpleHandler::OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                        CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model) {
  if (!(params->GetTypeFlags() & (CM_TYPEFLAG_PAGE | CM_TYPEFLAG_FRAME))) return;
  model->Remove(MENU_ID_PRINT);
  model->Remove(MENU_ID_VIEW_SOURCE);
  // The separator is added only below remaining items, so the menu never opens with one.
  if (model->GetCount() > 0) model->AddSeparator();
  model->AddItem(kShowInspectorCommand, kShowInspectorLabel);
}

bool SimpleHandler::OnContextMenuCommand(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefContextMenuParams>,
                                         int commandId, int) {
  // False hands every other menu item back to CEF's own handling.
  if (commandId != kShowInspectorCommand) return false;
  if (auto owner = view()) owner->ShowDevTools();
  return true;
}

void SimpleHandler::OnTitleChange(CefRefPtr<CefBrowser>, const CefString& title) {
  if (auto owner = view()) owner->OnTitleChange(title);
}

// True keeps page messages out of CEF's default console output.
bool SimpleHandler::OnConsoleMessage(CefRefPtr<CefBrowser>, const CefString&, const CefString&, int) { return true; }

void SimpleHandler::OnFaviconURLChange(CefRefPtr<CefBrowser>, const std::vector<CefString>& iconUrls) {
  if (iconUrls.empty()) return;
  if (auto owner = view()) owner->OnFaviconURLChange(iconUrls.front());
}

void SimpleHandler::OnBeforeDownload(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem>, const CefString&,
                                     CefRefPtr<CefBeforeDownloadCallback> callback) {
  // The empty path keeps the suggested file name, and true shows the save dialog, so the user
  // chooses the place.
  callback->Continue("", true);
}

void SimpleHandler::OnDownloadUpdated(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem> item,
                                      CefRefPtr<CefDownloadItemCallback>) {
  if (auto owner = view()) owner->OnDownloadUpdated(item->GetFullPath(), item->IsComplete());
}

bool SimpleHandler::OnPreKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent&, CefEventHandle osEvent, bool*) {
  if (auto owner = view()) owner->OnPreKeyEvent(static_cast<const appkit::Event*>(osEvent));
  // The view only observes the key; false lets it go on to the page.
  return false;
}

void SimpleHandler::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  // The first browser to arrive is the view's own. Later ones, such as popups, must not replace
  // it, or closing and frame lookup would act on the wrong browser.
  if (_browser) return;
  _browser = browser;
  if (_closeRequested) {
    _closeRequested = false;
    _browser->GetHost()->CloseBrowser(_forceCloseRequested);
  }
}

bool SimpleHandler::DoClose(CefRefPtr<CefBrowser> browser) {
  if (browser->IsPopup()) return false;
  if (auto owner = view()) owner->DoClose();
  // False lets CEF go on with the close; the view is only told about it.
  return false;
}

void SimpleHandler::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  if (browser->IsPopup()) return;
  if (auto owner = view()) owner->OnBeforeClose();
  // Released after the view has been told. CEF needs every browser reference dropped before it
  // shuts down.
  _browser = nullptr;
}

bool SimpleHandler::OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString& targetUrl,
                                  const CefString&, cef_window_open_disposition_t, bool,
                                  const CefPopupFeatures& popupFeatures, CefWindowInfo&, CefRefPtr<CefClient>&,
                                  CefBrowserSettings&, bool*) {
  // A dialog or a window with a given width opens as a real popup. For other targets the view
  // decides, and true from it cancels the popup; with no view left the popup opens.
  if (popupFeatures.dialog || popupFeatures.widthSet) return false;
  auto owner = view();
  return owner && owner->OnBeforePopup(targetUrl);
}

void SimpleHandler::OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) {
  if (browser->IsPopup()) return;
  // Moving the counter on makes the pending watch from OnBeforeBrowse find a different number and
  // stay silent.
  if (frame->IsMain()) ++*_mainNavigation;  // answered
  if (auto owner = view()) owner->OnLoadStart(ZVWebFrame::fromFrame(frame));
}

void SimpleHandler::OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int httpStatusCode) {
  if (browser->IsPopup()) return;
  // An HTTP error is still an answer with a page of its own, so it ends here and not in
  // OnLoadError; a 404 is logged and the server's page stays.
  if (frame->IsMain() && httpStatusCode >= 400) {
    LogMessage(5, "The server answered %@ with HTTP status %d", std::string(frame->GetURL()), httpStatusCode);
  }
  if (auto owner = view()) owner->OnLoadEnd(ZVWebFrame::fromFrame(frame));
}

std::string SimpleHandler::errorPage(const std::string& failedUrl, const std::string& errorText, int errorCode) {
  // Both texts are escaped so that characters such as "<" in an address show as text and do not
  // become markup.
  return foundation::format(kErrorPageFormat, htmlEscaped(failedUrl), htmlEscaped(errorText), errorCode);
}

void SimpleHandler::OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, ErrorCode errorCode,
                                const CefString& errorText, const CefString& failedUrl) {
  // An aborted load was cancelled, for example by a newer navigation, so the page in place must
  // not be overwritten with an error.
  if (errorCode == ERR_ABORTED) return;
  if (errorCode == ERR_UNKNOWN_URL_SCHEME && beginsWith(frame->GetURL(), kForeignApplicationPrefix)) return;
  if (frame->IsMain()) ++*_mainNavigation;  // answered, with a failure
  LogMessage(5, "Failed to load URL %@ with error %@ (%d).", std::string(failedUrl), std::string(errorText),
             static_cast<int>(errorCode));
  frame->LoadString(errorPage(failedUrl, errorText, errorCode), failedUrl);
}

void SimpleHandler::OnLoadingStateChange(CefRefPtr<CefBrowser>, bool, bool canGoBack, bool canGoForward) {
  if (auto owner = view()) owner->OnLoadingStateChange(canGoBack, canGoForward);
}

bool SimpleHandler::OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefRequest> request, bool) {
  if (browser->IsPopup()) return false;
  // With the counter at 4, a navigation makes it 5 and its watch remembers 5. If loading starts,
  // the counter reaches 6 and the watch says nothing; if it is still 5 when the wait ends, the
  // warning is logged. A second navigation begun meanwhile also silences the first watch, so only
  // the latest one can report.
  if (frame->IsMain() && request) {
    // A server that never answers leaves the old page in place without a word; the log says so.
    const std::uint64_t navigation = ++*_mainNavigation;
    // The weak pointer lets the delayed task outlive the counter: the lock then fails and the task
    // ends quietly.
    std::weak_ptr<std::uint64_t> current = _mainNavigation;
    const std::string url = request->GetURL();
    foundation::DispatchQueue::main().after(noAnswerWait, [current, navigation, url] {
      const auto latest = current.lock();
      if (!latest || *latest != navigation) return;
      LogMessage(5, "No answer from %@ in %d seconds; still waiting",
                 url, static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(noAnswerWait).count()));
    });
  }
  if (auto owner = view()) owner->OnBeforeBrowse(ZVWebFrame::fromFrame(frame));
  // False lets the navigation proceed, whatever the view did with the news.
  return false;
}

bool SimpleHandler::OnQuotaRequest(CefRefPtr<CefBrowser>, const CefString&, int64_t,
                                   CefRefPtr<CefRequestCallback> callback) {
  // Storage requests are granted without asking the user; true tells CEF that the callback has
  // been used.
  callback->Continue(true);
  return true;
}

void SimpleHandler::OnProtocolExecution(CefRefPtr<CefBrowser>, const CefString& url, bool& allowOsExecution) {
  // Other addresses leave the flag as CEF set it.
  if (beginsWith(url, kForeignApplicationPrefix)) allowOsExecution = true;
}

void SimpleHandler::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status) {
  const char* reason = status == TS_PROCESS_CRASHED      ? "it crashed"
                       : status == TS_PROCESS_WAS_KILLED ? "it was killed"
                       : status == TS_PROCESS_OOM        ? "it ran out of memory"
                                                         : "it ended abnormally";
  CefRefPtr<CefFrame> main = browser->GetMainFrame();
  // The address is empty when the browser has no main frame. The last argument is false for a
  // popup, so the view can tell the loss of its own page from that of a popup's.
  if (auto owner = view()) owner->OnRenderProcessTerminated(reason, main ? std::string(main->GetURL()) : "", !browser->IsPopup());
}

}  // namespace quellora
