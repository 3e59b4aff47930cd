/*
 * Drives one Chromium page over DevTools and turns what Chromium reports into calls on the
 * client's handlers. Events enter through handleEvent, which finds the frame concerned in a map by
 * DevTools id, or through a second map from session and script context to that id. A load passes
 * through documentResponsePaused (main document only), frameNavigated and endLoad, and two flags
 * on the frame keep its start and end reports paired. Commands go out through the shared
 * BrowserProcess, looked up at each use because it may be absent. didClose empties both maps and
 * drops the client, after which events are ignored.
 */
#include "cef/PageBrowser.h"

#include <cctype>

#include "cef/BrowserProcess.h"
#include "cef/ChildProcess.h"
#include "cef/ContextMenu.h"
#include "cef/Log.h"
#include "cef/NetError.h"
#include "cef/PageScript.h"
#include "foundation/DispatchQueue.h"

namespace cef {

using nlohmann::json;

namespace {

// What handleEvent shows the client in OnBeforeBrowse. It holds its own copy of the address, so a
// client may keep the request after the event's JSON has gone.
class NavigationRequest : public CefRequest {
 public:
  NavigationRequest(std::string url, cef_transition_type_t transition) : _url(std::move(url)), _transition(transition) {}
  CefString GetURL() override { return _url; }
  CefString GetMethod() override { return "GET"; }
  cef_transition_type_t GetTransitionType() override { return _transition; }

 private:
  std::string _url;
  cef_transition_type_t _transition;
  IMPLEMENT_REFCOUNTING(NavigationRequest);
};

// What started a navigation: the reason the renderer gave when it asked for it (none for
// navigations the application or the history started), and Chromium's navigation type.
cef_transition_type_t transitionType(const std::string& requestReason, const std::string& navigationType,
                                     bool isMainFrame) {
  auto flagged = [](uint32_t source, uint32_t flags) { return static_cast<cef_transition_type_t>(source | flags); };
  // The navigation type is tested before the reason and wins over it: a reload that a script asked
  // for is TT_RELOAD, not a client redirect. A history step has to be caught here too, or its
  // empty reason would make it a plain TT_EXPLICIT below.
  if (navigationType == "reload" || navigationType == "reloadBypassingCache") return TT_RELOAD;
  if (navigationType == "historyDifferentDocument") return flagged(TT_EXPLICIT, TT_FORWARD_BACK_FLAG);
  if (requestReason.empty()) return TT_EXPLICIT;
  if (requestReason == "anchorClick") return TT_LINK;
  if (requestReason == "formSubmissionGet" || requestReason == "formSubmissionPost") return TT_FORM_SUBMIT;
  // The same reason means two things: a new page's first document counts as asked for, while a
  // subframe's comes along with its parent page.
  if (requestReason == "initialFrameNavigation") return isMainFrame ? TT_EXPLICIT : TT_AUTO_SUBFRAME;
  if (requestReason == "reload") return TT_RELOAD;
  return flagged(TT_LINK, TT_CLIENT_REDIRECT_FLAG);  // script, meta refresh, refresh header
}

// Null when there is no browser process, so callers test the result. Reply handlers call this
// again rather than keep the pointer, as the process may have gone while the command was under
// way.
DevToolsConnection* devTools() {
  BrowserProcess* process = BrowserProcess::shared();
  return process ? &process->devTools() : nullptr;
}

// A missing key, a value of another type and an `object` that is no JSON object all give an empty
// string, so the event handlers can read fields without an exception on an odd message.
std::string text(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// How long a held document waits for the answers to the scripts the client gave it. A renderer
// that is still to take over the frame answers only after the commit; Chromium hands it those
// scripts ahead of the commit all the same, so the wait is short.
constexpr std::chrono::milliseconds kDocumentScriptWait{50};

// Finds a header whatever its case. Only the response's key is lowered, so `name` must be given in
// lower case; the length test before the loop keeps name[i] in range. The first match wins.
std::string header(const json& headers, const std::string& name) {
  if (!headers.is_array()) return "";
  for (const auto& entry : headers) {
    std::string key = text(entry, "name");
    if (key.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < key.size() && same; ++i) same = std::tolower(static_cast<unsigned char>(key[i])) == name[i];
    if (same) return text(entry, "value");
  }
  return "";
}

// A response that Chromium shows as a page with scripts: no redirect, no empty answer, no download.
bool showsScriptedDocument(const json& params) {
  if (params.contains("responseErrorReason")) return false;
  int status = params.value("responseStatusCode", 0);
  // A missing status reads as 0 and is refused. Statuses from 400 up pass, because a server's
  // error page is a document with scripts like any other.
  if (status < 200 || (status >= 300 && status < 400) || status == 204 || status == 205) return false;
  const json& headers = params.value("responseHeaders", json::array());
  std::string disposition = header(headers, "content-disposition");
  for (char& c : disposition) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (disposition.rfind("attachment", 0) == 0) return false;
  std::string type = header(headers, "content-type");
  // Leaves the bare type: "text/html; charset=utf-8" becomes "text/html". Without a semicolon,
  // find gives npos and the whole value stays.
  type = type.substr(0, type.find(';'));
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // On a value of blanks only, find_first_not_of gives npos and everything is erased; in the next
  // line npos + 1 wraps to 0, which is a valid position in the empty string.
  type.erase(0, type.find_first_not_of(' '));
  type.erase(type.find_last_not_of(' ') + 1);
  return type == "text/html" || type == "application/xhtml+xml";
}

// window.open's features as Chromium reports them: ["width=300", "height=200", "resizable"].
CefPopupFeatures popupFeatures(const json& list) {
  CefPopupFeatures features;
  if (!list.is_array()) return features;
  for (const auto& entry : list) {
    if (!entry.is_string()) continue;
    std::string feature = entry.get<std::string>();
    size_t equals = feature.find('=');
    std::string name = feature.substr(0, equals);
    // "width=300" splits into "width" and "300"; "resizable" has no equals sign, so its value is
    // empty and its number 0. The Set flags let the client tell a given 0 from a size or position
    // that was not given.
    std::string value = equals == std::string::npos ? "" : feature.substr(equals + 1);
    int number = std::atoi(value.c_str());
    if (name == "width") {
      features.width = number;
      features.widthSet = true;
    } else if (name == "height") {
      features.height = number;
      features.heightSet = true;
    } else if (name == "left" || name == "screenx") {
      features.x = number;
      features.xSet = true;
    } else if (name == "top" || name == "screeny") {
      features.y = number;
      features.ySet = true;
    } else if (name == "popup") {
      // A bare "popup" has an empty value and counts as yes; only an explicit refusal turns it
      // off.
      features.dialog = value != "0" && value != "false" && value != "no";
    }
  }
  return features;
}

}  // namespace

PageBrowser::PageBrowser(int identifier, CefRefPtr<CefClient> client, bool isPopup, std::string targetId,
                         std::string pageSessionId)
    : _identifier(identifier), _client(std::move(client)), _isPopup(isPopup), _targetId(std::move(targetId)),
      _pageSessionId(std::move(pageSessionId)) {
  // The page's own session counts from the start, so setDocumentScripts reaches it before any
  // other session is known.
  _sessions.insert(_pageSessionId);
}

CefRefPtr<CefFrame> PageBrowser::GetMainFrame() {
  // The page's top frame has the target's id as its DevTools frame id.
  auto it = _frames.find(_targetId);
  if (it != _frames.end()) return it->second.get();
  // A closed browser must not grow a new frame: didClose has already invalidated and forgotten
  // them all.
  if (_closed) return nullptr;
  return ensureFrame(_targetId, _pageSessionId, true).get();
}

// The frames are keyed by DevTools id, so the client's number needs a walk through them.
CefRefPtr<CefFrame> PageBrowser::GetFrame(int64_t identifier) {
  for (const auto& [id, frame] : _frames) {
    if (frame->GetIdentifier() == identifier) return frame.get();
  }
  return nullptr;
}

CefRefPtr<PageFrame> PageBrowser::frameWithDevToolsId(const std::string& devToolsId) {
  auto it = _frames.find(devToolsId);
  return it == _frames.end() ? nullptr : it->second;
}

// Finds the frame or makes it, so whichever event mentions a frame first creates it. A frame that
// exists is returned as it is, and `sessionId` and `isMain` are then not applied; frameNavigated
// therefore sets the session itself for a frame that has moved. Without a browser process a new
// frame gets the number 0.
CefRefPtr<PageFrame> PageBrowser::ensureFrame(const std::string& devToolsId, const std::string& sessionId,
                                              bool isMain) {
  auto it = _frames.find(devToolsId);
  if (it != _frames.end()) return it->second;
  BrowserProcess* process = BrowserProcess::shared();
  int64_t identifier = process ? process->frameIdentifier(devToolsId) : 0;
  CefRefPtr<PageFrame> frame(new PageFrame(this, devToolsId, identifier, isMain));
  frame->setSession(sessionId);
  _frames.emplace(devToolsId, frame);
  return frame;
}

// Passes a client's message on to the render host. Each argument is read with GetString and
// travels as a string. True means that the message was handed over, not that a page has received
// it.
bool PageBrowser::SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) {
  BrowserProcess* process = BrowserProcess::shared();
  if (target != PID_RENDERER || !message || !process || !process->renderHost().isRunning()) return false;
  json args = json::array();
  auto list = message->GetArgumentList();
  for (size_t i = 0; i < list->GetSize(); ++i) args.push_back(list->GetString(i));
  process->renderHost().send({{"t", "message"}, {"browser", _identifier}, {"name", message->GetName()}, {"args", args}});
  return true;
}

void PageBrowser::Reload() {
  if (auto* connection = devTools(); connection && !_closed) connection->send("Page.reload", json::object(), _pageSessionId);
}

// Moves through the history in two steps, because DevTools navigates to an entry by its id and not
// by an offset: the first command fetches the list, its reply picks the entry. `self` keeps the
// browser alive until the reply has run.
void PageBrowser::goToHistoryOffset(int offset) {
  DevToolsConnection* connection = devTools();
  if (!connection || _closed) return;
  std::string session = _pageSessionId;
  CefRefPtr<PageBrowser> self(this);
  connection->send("Page.getNavigationHistory", json::object(), session, [self, offset, session](const CommandResult& r) {
    if (!r.ok()) return;
    int index = r.result.value("currentIndex", 0) + offset;
    const json& entries = r.result["entries"];
    // A step out of the list does nothing. With a placeholder at 0 and the page at 1, an offset of
    // -1 gives 0, which is below the first page index 1, so the placeholder is never shown.
    if (!entries.is_array() || index < self->firstPageIndex(entries) || index >= static_cast<int>(entries.size())) return;
    if (auto* connection = devTools()) {
      connection->send("Page.navigateToHistoryEntry", {{"entryId", entries[index].value("id", 0)}}, session);
    }
  });
}

// Asks the client, then has the target closed. The first call asks even when forced; a forced call
// after that skips the question, while an unforced one asks each time. Nothing is torn down here:
// that is left to didClose.
void PageBrowser::CloseBrowser(bool forceClose) {
  if (_closed) return;
  if (!forceClose || !_closeRequested) {
    // The close protocol: the client may keep the browser (true); otherwise its window goes, and
    // with it the target.
    _closeRequested = true;
    // _closeRequested is already set, so a forced CloseBrowser made from inside DoClose goes
    // straight to the target instead of asking again.
    if (auto handler = _client ? _client->GetLifeSpanHandler() : nullptr) {
      if (handler->DoClose(this)) return;
    }
  }
  if (BrowserProcess* process = BrowserProcess::shared()) process->closeTarget(_targetId);
}

void PageBrowser::SetFocus(bool focus) {
  if (_closed) return;
  if (auto* connection = devTools()) {
    connection->send("Emulation.setFocusEmulationEnabled", {{"enabled", focus}}, _pageSessionId);
  }
  // The keyboard itself: Chromium's window in the application's takes the typing.
  if (focus && _window) _window->focus();
}

// Call this before showInView, which hands _title to the window's creation. The address is kept
// for firstPageIndex, which recognises the placeholder's history entry by it.
void PageBrowser::setPlaceholder(const std::string& url, const std::string& title) {
  _placeholderUrl = url;
  _title = title;
}

void PageBrowser::showInView(void* parentView, pid_t chromium, const std::string& windowClass,
                             std::function<void()> onShown) {
  _window = BrowserWindow::create(parentView, chromium, windowClass, _title, *this, onShown);
  // Without a window nobody else would call onShown, and a caller waiting for it would wait for
  // ever.
  if (!_window) onShown();
}

void PageBrowser::SetWindowVisibility(bool /*visible*/) {
  // Chromium's window in the application's goes and comes with its view; the page must go on
  // playing while it is hidden (freezing it would stop the music), so Chromium is not told.
}

void PageBrowser::ShowDevTools(const CefWindowInfo&, CefRefPtr<CefClient>, const CefBrowserSettings&,
                               const CefPoint&) {
  // Chromium's inspector needs a DevTools port, which the layer never opens.
  logLine("the inspector is not available: the browser is driven over its pipe only");
}

// Offers the key to the client first; when OnPreKeyEvent returns true the client has used it and
// the page never sees it. Otherwise it is translated into DevTools' terms and sent to the page's
// session.
void PageBrowser::SendKeyEvent(const CefKeyEvent& event, CefEventHandle osEvent) {
  if (_closed) return;
  if (auto handler = _client ? _client->GetKeyboardHandler() : nullptr) {
    bool isShortcut = false;
    if (handler->OnPreKeyEvent(this, event, osEvent, &isShortcut)) return;
  }
  DevToolsConnection* connection = devTools();
  if (!connection) return;
  // Indexed by event.type, so the order must match the numeric values of the KEYEVENT constants.
  static const char* const kTypes[] = {"rawKeyDown", "keyDown", "keyUp", "char"};
  // DevTools has its own bits: Alt 1, Control 2, Meta 4, Shift 8. Control with Shift is thus sent
  // as 10.
  int modifiers = (event.modifiers & EVENTFLAG_ALT_DOWN ? 1 : 0) | (event.modifiers & EVENTFLAG_CONTROL_DOWN ? 2 : 0) |
                  (event.modifiers & EVENTFLAG_COMMAND_DOWN ? 4 : 0) | (event.modifiers & EVENTFLAG_SHIFT_DOWN ? 8 : 0);
  json params = {{"type", kTypes[event.type]},
                 {"modifiers", modifiers},
                 {"windowsVirtualKeyCode", event.windows_key_code},
                 {"nativeVirtualKeyCode", event.native_key_code}};
  // Key releases and raw key presses carry no text, so that one keystroke does not type its
  // character more than once.
  if (event.character != 0 && (event.type == KEYEVENT_KEYDOWN || event.type == KEYEVENT_CHAR)) {
    std::string character;
    char16_t c = event.character;
    // JSON text is UTF-8, so the UTF-16 unit is encoded by hand in one to three bytes. U+00E9
    // gives C3 A9 (0xC0 | 3, 0x80 | 0x29), and U+20AC gives E2 82 AC.
    if (c < 0x80) {
      character.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      character.push_back(static_cast<char>(0xC0 | (c >> 6)));
      character.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      character.push_back(static_cast<char>(0xE0 | (c >> 12)));
      character.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      character.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    params["text"] = character;
  }
  connection->send("Input.dispatchKeyEvent", params, _pageSessionId);
}

// The render host hears of the browser before the client does, so a message that the client sends
// from OnAfterCreated follows the announcement of the browser it belongs to.
void PageBrowser::didCreate() {
  BrowserProcess* process = BrowserProcess::shared();
  if (process && process->renderHost().isRunning()) {
    process->renderHost().send({{"t", "browserCreated"}, {"browser", _identifier}, {"popup", _isPopup}});
  }
  if (auto handler = _client ? _client->GetLifeSpanHandler() : nullptr) handler->OnAfterCreated(this);
}

// Ends the browser once its target has gone. _closed is set first, so a second call, or an event
// arriving while the client's callback runs, does nothing. The client is dropped last because
// OnBeforeClose still needs it.
void PageBrowser::didClose() {
  if (_closed) return;
  _closed = true;
  _window.reset();
  // Taken out before the loop, so the walk does not depend on _frames should anything called from
  // it look there. By the time OnBeforeClose runs, GetMainFrame gives null.
  auto frames = std::move(_frames);
  _frames.clear();
  BrowserProcess* process = BrowserProcess::shared();
  for (auto& [id, frame] : frames) {
    if (process) process->forgetFrame(id);
    frame->invalidate();
  }
  _contexts.clear();
  if (process && process->renderHost().isRunning()) {
    process->renderHost().send({{"t", "browserDestroyed"}, {"browser", _identifier}});
  }
  if (auto handler = _client ? _client->GetLifeSpanHandler() : nullptr) handler->OnBeforeClose(this);
  // A closed browser calls no handler any more; a client that keeps the browser must not keep itself.
  _client = nullptr;
}

// Clears what died with the renderer but keeps the frames, so the client can reload the page in
// the same browser. Loads under way are cut off without OnLoadEnd; the client learns of the end
// through OnRenderProcessTerminated. A held document is forgotten without being continued. A
// status not known here is reported as an abnormal termination.
void PageBrowser::handleCrash(const std::string& status) {
  for (auto& [id, frame] : _frames) {
    frame->clearContext();
    frame->loading = false;
    frame->startedBeforeCommit = false;
  }
  _heldDocument.clear();
  _documentScriptsUnanswered = 0;
  auto handler = _client ? _client->GetRequestHandler() : nullptr;
  if (!handler) return;
  CefRequestHandler::TerminationStatus termination = status == "killed"    ? TS_PROCESS_WAS_KILLED
                                                     : status == "crashed" ? TS_PROCESS_CRASHED
                                                     : status == "oom"     ? TS_PROCESS_OOM
                                                                           : TS_ABNORMAL_TERMINATION;
  handler->OnRenderProcessTerminated(this, termination);
}

// Replaces the scripts that run at the start of each new document, in all sessions. Scripts whose
// identifiers are known are removed right away; one whose add command is still unanswered has no
// identifier yet, and its reply handler removes it on seeing that the generation has moved on.
void PageBrowser::setDocumentScripts(const std::vector<std::string>& scripts, const std::string& host) {
  if (scripts == _documentScripts && host == _documentScriptHost) return;
  DevToolsConnection* connection = devTools();
  if (!connection) return;
  for (const auto& [sessionId, identifiers] : _documentScriptIds) {
    for (const auto& identifier : identifiers) {
      connection->send("Page.removeScriptToEvaluateOnNewDocument", {{"identifier", identifier}}, sessionId);
    }
  }
  // addDocumentScripts skips a session that has an entry here, so the old entries must go before
  // the loop below or no session would get the new scripts.
  _documentScriptIds.clear();
  ++_documentScriptGeneration;
  _documentScripts = scripts;
  _documentScriptHost = host;
  for (const auto& sessionId : _sessions) addDocumentScripts(sessionId);
}

void PageBrowser::addDocumentScripts(const std::string& sessionId) {
  DevToolsConnection* connection = devTools();
  if (!connection || _closed || _documentScriptIds.count(sessionId)) return;
  // Makes an empty entry, which marks the session as served before any reply has come. A second
  // call for it then adds nothing twice.
  _documentScriptIds[sessionId];
  CefRefPtr<PageBrowser> self(this);
  for (const auto& script : _documentScripts) {
    ++_documentScriptsUnanswered;
    connection->send("Page.addScriptToEvaluateOnNewDocument",
                     {{"source", documentScriptForHost(script, _documentScriptHost)}}, sessionId,
                     [self, sessionId, generation = _documentScriptGeneration](const CommandResult& result) {
                       // handleCrash and the time limit in documentResponsePaused set the count to
                       // 0 while replies are still due; the test keeps those late replies from
                       // taking it below zero.
                       if (self->_documentScriptsUnanswered > 0) --self->_documentScriptsUnanswered;
                       auto it = self->_documentScriptIds.find(sessionId);
                       // Scripts replaced meanwhile are removed at once.
                       std::string identifier = result.ok() ? text(result.result, "identifier") : "";
                       if (!identifier.empty()) {
                         if (it != self->_documentScriptIds.end() && generation == self->_documentScriptGeneration) {
                           it->second.push_back(identifier);
                         } else if (auto* connection = devTools()) {
                           connection->send("Page.removeScriptToEvaluateOnNewDocument", {{"identifier", identifier}},
                                            sessionId);
                         }
                       }
                       // Runs for failed commands too, since a script that was refused must not
                       // hold up the document.
                       self->releaseMainDocument();
                     });
  }
}

// Holds back the main document's response for a moment, so that scripts the client sets in
// OnLoadStart are in place before the document runs. The hold ends in releaseMainDocument, when
// the client has had its turn and the script commands are answered, or after kDocumentScriptWait.
void PageBrowser::documentResponsePaused(const std::string& sessionId, const json& params) {
  DevToolsConnection* connection = devTools();
  if (!connection) return;
  std::string requestId = text(params, "requestId");
  std::string frameId = text(params, "frameId");
  // A paused request stays paused until it is continued, so whatever is not held goes on at once:
  // subframes, other sessions, downloads, redirects, and a second document while one is already
  // held.
  if (sessionId != _pageSessionId || frameId != _targetId || !_heldDocument.empty() || !showsScriptedDocument(params)) {
    connection->send("Fetch.continueRequest", {{"requestId", requestId}}, sessionId);
    return;
  }
  // The load starts now rather than at the commit: the client prepares the new document while
  // Chromium waits for the response.
  CefRefPtr<PageFrame> frame = ensureFrame(_targetId, _pageSessionId, true);
  frame->setURL(text(params.value("request", json::object()), "url"));
  if (frame->loading) endLoad(*frame);
  frame->loading = true;
  // Tells frameNavigated that OnLoadStart has already been called for this load, so the commit
  // does not report it again.
  frame->startedBeforeCommit = true;
  // What the client runs from now on belongs to the coming document, not to the one still shown.
  frame->awaitNewDocument();
  _heldDocument = requestId;
  _clientHadItsTurn = false;
  if (auto handler = _client ? _client->GetLoadHandler() : nullptr) handler->OnLoadStart(this, frame.get());
  CefRefPtr<PageBrowser> self(this);
  // Queued after whatever the client queued in its callback.
  foundation::DispatchQueue::main().async([self, requestId] {
    self->_clientHadItsTurn = true;
    self->releaseMainDocument();
    foundation::DispatchQueue::main().after(kDocumentScriptWait, [self, requestId] {
      // The timer belongs to one request. If that document was released and another is held by
      // now, the identifiers differ and the newer one keeps its own full wait.
      if (self->_heldDocument != requestId) return;
      // Gives up on the outstanding replies, since releaseMainDocument would otherwise still
      // refuse.
      self->_documentScriptsUnanswered = 0;
      self->releaseMainDocument();
    });
  });
}

// Called after each script reply, after the client's turn and when the time is up; whichever call
// finds all conditions met lets the document go. Clearing _heldDocument makes further calls
// harmless and allows the next document to be held.
void PageBrowser::releaseMainDocument() {
  if (_heldDocument.empty() || !_clientHadItsTurn || _documentScriptsUnanswered > 0) return;
  if (auto* connection = devTools(); connection && !_closed) {
    connection->send("Fetch.continueRequest", {{"requestId", _heldDocument}}, _pageSessionId);
  }
  _heldDocument.clear();
}

int PageBrowser::firstPageIndex(const json& entries) const {
  // A browser the layer made starts at a placeholder document that is no page to go back to.
  bool blankFirst = !_isPopup && !entries.empty() && entries[0].is_object() &&
                    text(entries[0], "url") == _placeholderUrl && entries.size() > 1;
  // With the placeholder alone in the list the answer is 0; with a page after it, 1. Back is then
  // possible only from index 2 on. Callers check beforehand that `entries` is an array.
  return blankFirst ? 1 : 0;
}

// Reports loading together with the back and forward state, which only Chromium's history can
// tell, so the client hears of it when the reply arrives and not within this call. If the history
// cannot be had, the client is still told, with the last known back and forward values.
void PageBrowser::reportLoadingState(bool isLoading) {
  DevToolsConnection* connection = devTools();
  if (!connection) return;
  CefRefPtr<PageBrowser> self(this);
  connection->send("Page.getNavigationHistory", json::object(), _pageSessionId, [self, isLoading](const CommandResult& r) {
    if (self->_closed) return;
    if (r.ok() && r.result["entries"].is_array()) {
      int index = r.result.value("currentIndex", 0);
      int count = static_cast<int>(r.result["entries"].size());
      const int first = self->firstPageIndex(r.result["entries"]);
      // For three entries with a placeholder first and the index at 1, back is 1 > 1, false, and
      // forward is 2 < 3, true.
      self->_canGoBack = index > first;
      self->_canGoForward = index + 1 < count;
      // A placeholder at kBlankUrl is left in the history; firstPageIndex alone keeps the user
      // from going back to it.
      if (first > 0 && index >= first && !isLoading && self->_placeholderUrl != kBlankUrl) {
        // A placeholder document is a real entry: it goes once a page has loaded after it, so that
        // the page's own history never leads back to it.
        if (auto* again = devTools()) again->send("Page.resetNavigationHistory", json::object(), self->_pageSessionId);
      }
    }
    if (auto handler = self->_client ? self->_client->GetLoadHandler() : nullptr) {
      handler->OnLoadingStateChange(self.get(), isLoading, self->_canGoBack, self->_canGoForward);
    }
  });
}

// Handles the commit of a document in a frame, which is where a load starts for the client unless
// documentResponsePaused has reported it earlier. It updates the frame's session and address
// before any handler is called, so the client sees the new values from inside the callback.
void PageBrowser::frameNavigated(const std::string& sessionId, const json& frameInfo) {
  std::string id = text(frameInfo, "id");
  if (id.empty()) return;
  bool isMain = id == _targetId;
  // The layer's own first document, there only to find the window by, is no load of the client's.
  if (isMain && isPlaceholder(text(frameInfo, "url"))) return;
  CefRefPtr<PageFrame> frame = ensureFrame(id, sessionId, isMain);
  frame->setSession(sessionId);
  std::string unreachable = text(frameInfo, "unreachableUrl");
  // For an error page Chromium gives the page's internal address as "url" and the one that failed
  // as "unreachableUrl"; the client should see the address it asked for.
  frame->setURL(unreachable.empty() ? text(frameInfo, "url") : unreachable);
  // Reads and clears the flag in one go, so it covers this commit only. When it was set, `loading`
  // is already true and the earlier load has already been ended.
  bool startReported = std::exchange(frame->startedBeforeCommit, false);
  if (!startReported) {
    if (frame->loading) endLoad(*frame);  // a new commit ends whatever load the frame had
    frame->loading = true;
  }
  if (BrowserProcess* process = BrowserProcess::shared(); process && isMain) {
    frame->runLayerScript(watchDocumentScript(process->bindingName()));
  }
  if (auto handler = _client ? _client->GetLoadHandler() : nullptr; handler && !startReported) {
    handler->OnLoadStart(this, frame.get());
  }
  // Only the commit of the error page itself, known by its unreachable address, brings the error
  // out. It is copied and cleared before the call, because the client may start another load from
  // OnLoadError.
  if (frame->pendingError && !unreachable.empty()) {
    PageFrame::LoadError error = *frame->pendingError;
    frame->pendingError.reset();
    reportLoadError(*frame, error);
  }
}

// The one place that calls OnLoadEnd. `loading` is cleared before the handler runs, and callers
// test it first, so the "load" event and the later stop of loading report one end between them.
void PageBrowser::endLoad(PageFrame& frame) {
  frame.loading = false;
  if (auto handler = _client ? _client->GetLoadHandler() : nullptr) handler->OnLoadEnd(this, &frame, frame.httpStatus);
}

// Sorts out a failed document load. Only requests noted by Network.requestWillBeSent are
// considered, so failed images or scripts end at the first lookup. The entry is copied before it
// is erased, as the iterator is no longer valid afterwards.
void PageBrowser::loadingFailed(const json& params) {
  auto request = _documentRequests.find(text(params, "requestId"));
  if (request == _documentRequests.end()) return;
  DocumentRequest failed = request->second;
  _documentRequests.erase(request);
  CefRefPtr<PageFrame> frame = frameWithDevToolsId(failed.frameId);
  if (!frame) return;
  NetError error = netErrorFromText(text(params, "errorText"));
  if (error.code == ERR_ABORTED && !isBrowserScheme(failed.url)) {
    // Chromium hands schemes it cannot load to the desktop and aborts the request; ask the client
    // whether the desktop may have it, and report it as the unknown scheme it is to the browser.
    bool allow = false;
    if (auto handler = _client ? _client->GetRequestHandler() : nullptr) {
      handler->OnProtocolExecution(this, failed.url, allow);
    }
    // Once the client allows it, the failure gives no OnLoadError, even when no opener could be
    // started; that is only logged.
    if (allow) {
      // The address goes to the desktop's opener as one argument, never through a shell.
      std::optional<std::string> opener = findExecutable("xdg-open");
      bool plainUrl = std::isalpha(static_cast<unsigned char>(failed.url.front()));
      if (!plainUrl || !opener || !launchDetached({*opener, failed.url})) logLine("no desktop handler could open " + failed.url);
      return;
    }
    error = NetError{ERR_UNKNOWN_URL_SCHEME, "ERR_UNKNOWN_URL_SCHEME"};
  }
  // These two are reported at once, without waiting for an error page. Others, such as a refused
  // connection, are parked in pendingError, which frameNavigated reports when the error page
  // commits, or Page.frameStoppedLoading when none came.
  if (error.code == ERR_ABORTED || error.code == ERR_UNKNOWN_URL_SCHEME) {
    reportLoadError(*frame, {error.code, error.text, failed.url});
  } else {
    // Chromium commits an error page next; the client's own page (LoadString) must replace that,
    // so the error is reported once it is there.
    frame->pendingError = PageFrame::LoadError{error.code, error.text, failed.url};
  }
}

void PageBrowser::reportLoadError(PageFrame& frame, const PageFrame::LoadError& error) {
  if (auto handler = _client ? _client->GetLoadHandler() : nullptr) {
    handler->OnLoadError(this, &frame, error.code, error.text, error.url);
  }
}

void PageBrowser::tellRenderHost(const char* kind, PageFrame& frame) {
  BrowserProcess* process = BrowserProcess::shared();
  if (!process || !process->renderHost().isRunning()) return;
  process->renderHost().send({{"t", kind},
                              {"browser", _identifier},
                              {"frame", {{"id", frame.GetIdentifier()}, {"url", frame.GetURL()}, {"main", frame.IsMain()}}}});
}

// The frame stops using its context before the render host is told. The message carries the
// frame's number and address, so the frame must not be invalidated before this call.
void PageBrowser::releaseContext(PageFrame& frame) {
  frame.clearContext();
  tellRenderHost("contextReleased", frame);
}

// Forgets all contexts of one session. A context is released only if its frame still uses exactly
// this one; a frame that has moved to another session, or an entry for a context that is not the
// frame's own, just loses the entry. erase returns the next position, which keeps the loop valid.
void PageBrowser::dropSessionContexts(const std::string& sessionId) {
  for (auto it = _contexts.begin(); it != _contexts.end();) {
    if (it->first.first == sessionId) {
      if (auto frame = frameWithDevToolsId(it->second);
          frame && frame->sessionId() == sessionId && frame->contextId() == it->first.second) {
        releaseContext(*frame);
      }
      it = _contexts.erase(it);
    } else {
      ++it;
    }
  }
}

void PageBrowser::windowOpened(const json& params) {
  // Chromium reports blocked opens too; only those with a user gesture make a target.
  if (!params.value("userGesture", false)) return;
  _windowOpens.push_back({text(params, "url"), text(params, "windowName"), popupFeatures(params["windowFeatures"])});
}

// Acts on what the layer's script in a page sends through the binding; "k" names the kind. Titles
// and icons count only from the main frame, calls and context menus from any frame, and an unknown
// kind is ignored.
void PageBrowser::handleBindingPayload(PageFrame& frame, const json& payload) {
  std::string kind = text(payload, "k");
  if (kind == kPayloadCall) {
    BrowserProcess* process = BrowserProcess::shared();
    if (!process || !process->renderHost().isRunning()) return;
    json args = payload.value("a", json::array());
    if (!args.is_array()) return;
    process->renderHost().send({{"t", "call"},
                                {"browser", _identifier},
                                {"frame", {{"id", frame.GetIdentifier()}, {"url", frame.GetURL()}, {"main", frame.IsMain()}}},
                                {"extension", text(payload, "e")},
                                {"function", text(payload, "f")},
                                {"args", args}});
  } else if (kind == kPayloadTitle && frame.IsMain()) {
    std::string title = text(payload, "v");
    // Keeps repeated reports of the same title away from the client; the placeholder's title
    // counts as the first value to compare with.
    if (title == _title) return;
    _title = title;
    if (auto handler = _client ? _client->GetDisplayHandler() : nullptr) handler->OnTitleChange(this, title);
  } else if (kind == kPayloadIcons && frame.IsMain()) {
    std::vector<CefString> icons;
    for (const auto& icon : payload.value("v", json::array())) {
      if (icon.is_string()) icons.emplace_back(icon.get<std::string>());
    }
    // An empty list is no news: the client keeps the icons it was last given.
    if (icons.empty() || icons == _icons) return;
    _icons = icons;
    if (auto handler = _client ? _client->GetDisplayHandler() : nullptr) handler->OnFaviconURLChange(this, icons);
  } else if (kind == kPayloadContextMenu) {
    runContextMenu(this, &frame, payload);
  }
}

// Takes every DevTools event for this browser and sorts it by method name; names not listed fall
// through without effect. `sessionId` matters because a frame can move to another session, and
// reports from the old one may then still arrive.
void PageBrowser::handleEvent(const std::string& sessionId, const std::string& method, const json& params) {
  if (_closed) return;
  if (method == "Page.frameStartedNavigating") {
    std::string type = text(params, "navigationType");
    // A move within the document loads nothing, so the client is not asked;
    // Page.navigatedWithinDocument reports it.
    if (type == "sameDocument") return;
    std::string id = text(params, "frameId");
    std::string requestReason;
    if (auto requested = _requestedNavigations.find(id); requested != _requestedNavigations.end()) {
      requestReason = requested->second;
      // Used once: if the reason stayed, a later navigation by the application in this frame would
      // pass for a link click.
      _requestedNavigations.erase(requested);
    }
    if (id == _targetId && isPlaceholder(text(params, "url"))) return;
    CefRefPtr<PageFrame> frame = ensureFrame(id, sessionId, id == _targetId);
    if (auto handler = _client ? _client->GetRequestHandler() : nullptr) {
      CefRefPtr<CefRequest> request(
          new NavigationRequest(text(params, "url"), transitionType(requestReason, type, frame->IsMain())));
      // True means the client refuses. The navigation has already begun by now, so it has to be
      // stopped.
      if (handler->OnBeforeBrowse(this, frame.get(), request, false)) {
        if (auto* connection = devTools()) connection->send("Page.stopLoading", json::object(), sessionId);
      }
    }
  } else if (method == "Page.frameRequestedNavigation") {
    // Comes just before the navigation starts; a new tab or window is a popup instead.
    if (text(params, "disposition") == "currentTab") _requestedNavigations[text(params, "frameId")] = text(params, "reason");
  } else if (method == "Page.frameStartedLoading") {
    if (text(params, "frameId") == _targetId) reportLoadingState(true);
  } else if (method == "Page.frameNavigated") {
    frameNavigated(sessionId, params.value("frame", json::object()));
  } else if (method == "Page.lifecycleEvent") {
    if (text(params, "name") != "load") return;
    if (auto frame = frameWithDevToolsId(text(params, "frameId")); frame && frame->loading) endLoad(*frame);
  } else if (method == "Page.frameStoppedLoading") {
    std::string id = text(params, "frameId");
    // The session test keeps a stop reported by the session a frame has left from ending the load
    // it has in its new one.
    if (auto frame = frameWithDevToolsId(id); frame && frame->sessionId() == sessionId) {
      // A held load that brought no document (a download, say) leaves the present one in place.
      if (std::exchange(frame->startedBeforeCommit, false)) frame->resumeDocument();
      if (frame->loading) endLoad(*frame);
      if (frame->pendingError) {  // no error page came
        PageFrame::LoadError error = *frame->pendingError;
        frame->pendingError.reset();
        reportLoadError(*frame, error);
      }
    }
    if (id == _targetId) reportLoadingState(false);
  } else if (method == "Page.frameAttached") {
    std::string id = text(params, "frameId");
    if (!id.empty()) ensureFrame(id, sessionId, false);
  } else if (method == "Page.frameDetached") {
    // "swap": the frame moved to a process of its own and lives on in its own session.
    if (text(params, "reason") == "swap") return;
    std::string id = text(params, "frameId");
    // `frame` holds a reference through the erase. Entries in _contexts may still name the id;
    // looking it up then gives null, and the handlers skip it.
    if (auto frame = frameWithDevToolsId(id)) {
      frame->invalidate();
      _frames.erase(id);
      if (BrowserProcess* process = BrowserProcess::shared()) process->forgetFrame(id);
    }
  } else if (method == "Page.navigatedWithinDocument") {
    if (auto frame = frameWithDevToolsId(text(params, "frameId"))) frame->setURL(text(params, "url"));
    // Such a move can add a history entry without any load, so the back and forward state is
    // fetched anew.
    if (text(params, "frameId") == _targetId) reportLoadingState(false);
  } else if (method == "Page.windowOpen") {
    windowOpened(params);
  } else if (method == "Fetch.requestPaused") {
    documentResponsePaused(sessionId, params);
  } else if (method == "Runtime.executionContextCreated") {
    const json& context = params.value("context", json::object());
    const json& aux = context.value("auxData", json::object());
    std::string frameId = text(aux, "frameId");
    int contextId = context.value("id", 0);
    if (frameId.empty() || contextId == 0) return;
    // Noted for every context, not just the default one, because a binding call from any of them
    // must be traced back to its frame. Only the default context becomes the frame's own and is
    // announced to the render host.
    _contexts[{sessionId, contextId}] = frameId;
    if (aux.value("isDefault", false)) {
      CefRefPtr<PageFrame> frame = ensureFrame(frameId, sessionId, frameId == _targetId);
      frame->setContext(sessionId, contextId);
      tellRenderHost("contextCreated", *frame);
    }
  } else if (method == "Runtime.executionContextDestroyed") {
    auto it = _contexts.find({sessionId, params.value("executionContextId", 0)});
    if (it == _contexts.end()) return;
    // A newer context may have replaced this one already; releasing the frame then would take away
    // the context it now uses.
    if (auto frame = frameWithDevToolsId(it->second); frame && frame->contextId() == it->first.second &&
                                                      frame->sessionId() == sessionId) {
      releaseContext(*frame);
    }
    _contexts.erase(it);
  } else if (method == "Runtime.executionContextsCleared") {
    dropSessionContexts(sessionId);
  } else if (method == "Runtime.bindingCalled") {
    BrowserProcess* process = BrowserProcess::shared();
    if (!process || text(params, "name") != process->bindingName()) return;
    // The frame is found from the context the call came from, not from anything in the payload.
    auto it = _contexts.find({sessionId, params.value("executionContextId", 0)});
    if (it == _contexts.end()) return;
    CefRefPtr<PageFrame> frame = frameWithDevToolsId(it->second);
    // With exceptions off, text that is not JSON gives a discarded value, which fails the
    // is_object test below.
    json payload = json::parse(text(params, "payload"), nullptr, false);
    if (!frame || !payload.is_object()) return;
    handleBindingPayload(*frame, payload);
  } else if (method == "Network.requestWillBeSent") {
    if (text(params, "type") != "Document") return;
    // A redirect comes with the same request id and overwrites the entry, so a failure is reported
    // with the last address tried.
    _documentRequests[text(params, "requestId")] = {text(params, "frameId"),
                                                    text(params.value("request", json::object()), "url")};
  } else if (method == "Network.responseReceived") {
    if (text(params, "type") != "Document") return;
    if (auto frame = frameWithDevToolsId(text(params, "frameId"))) {
      // Kept until endLoad hands it to OnLoadEnd.
      frame->httpStatus = params.value("response", json::object()).value("status", 0);
    }
  } else if (method == "Network.loadingFinished") {
    _documentRequests.erase(text(params, "requestId"));
  } else if (method == "Network.loadingFailed") {
    loadingFailed(params);
  } else if (method == "Runtime.consoleAPICalled") {
    auto handler = _client ? _client->GetDisplayHandler() : nullptr;
    std::string message;
    for (const auto& argument : params.value("args", json::array())) {
      if (!message.empty()) message += " ";
      // Strings go in without quotes, other values as JSON, and objects sent without a value by
      // their description: console.log("n", 3) gives "n 3".
      message += argument.contains("value") && argument["value"].is_string() ? argument["value"].get<std::string>()
                 : argument.contains("value")                                 ? argument["value"].dump()
                                                                              : text(argument, "description");
    }
    const json& frames = params.value("stackTrace", json::object()).value("callFrames", json::array());
    std::string source = frames.empty() ? "" : text(frames[0], "url");
    // DevTools counts lines from 0 and the client from 1, so 11 becomes 12; 0 is left to mean that
    // no position is known.
    int line = frames.empty() ? 0 : frames[0].value("lineNumber", 0) + 1;
    // Unhandled, a page's console stays out of the application's log.
    if (handler) handler->OnConsoleMessage(this, message, source, line);
  }
}

}  // namespace cef
