/*
 * Records browser callbacks as a list of events and runs the browser layer in a temporary home, so
 * that tests can assert on what happened. Each recording handler builds an event from the browser,
 * fills in the fields that matter to it and passes it to record, which stores it under the mutex
 * that the query methods also take. Some handlers then act on flags the test set beforehand. On
 * the fixture side, initialize must succeed before openBrowser, which pumps the main loop until
 * the client has recorded a finished main-frame load.
 */
#include "BrowserTestSupport.h"

#include <dirent.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "foundation/DispatchQueue.h"
#include "foundation/RunLoop.h"

namespace cef::test {

namespace fs = std::filesystem;

namespace {
Event eventOf(const std::string& kind, CefRefPtr<CefBrowser> browser) {
  Event event;
  event.kind = kind;
  event.browser = browser->GetIdentifier();
  event.popup = browser->IsPopup();
  return event;
}
}  // namespace

// Returns copies, so the result stays usable while later callbacks append to the list.
std::vector<Event> RecordingClient::all(const std::string& kind) const {
  std::lock_guard<std::mutex> lock(const_cast<std::mutex&>(_mutex));
  std::vector<Event> matching;
  for (const auto& event : events) {
    if (event.kind == kind) matching.push_back(event);
  }
  return matching;
}

const Event* RecordingClient::first(const std::string& kind) const {
  std::lock_guard<std::mutex> lock(const_cast<std::mutex&>(_mutex));
  for (const auto& event : events) {
    if (event.kind == kind) return &event;
  }
  return nullptr;
}

const Event* RecordingClient::message(const std::string& name, const std::vector<std::string>& tail) const {
  std::lock_guard<std::mutex> lock(const_cast<std::mutex&>(_mutex));
  for (const auto& event : events) {
    // Entry 0 of the arguments is never compared, hence the extra one: a tail of two needs at
    // least three arguments and is checked against entries 1 and 2. Even an empty tail needs a
    // message with one argument.
    if (event.kind != "message" || event.text != name || event.args.size() < tail.size() + 1) continue;
    if (std::equal(tail.begin(), tail.end(), event.args.begin() + 1)) return &event;
  }
  return nullptr;
}

// Compares the calling thread with the one that constructed the client, so a test has to construct
// it on the main thread for onMainThread to mean what it says. The lock is released on return,
// which lets a handler call count straight afterwards without deadlocking on the non-recursive
// mutex.
void RecordingClient::record(Event event) {
  event.onMainThread = std::this_thread::get_id() == _mainThread;
  std::lock_guard<std::mutex> lock(_mutex);
  events.push_back(std::move(event));
}

bool RecordingClient::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source,
                                               CefRefPtr<CefProcessMessage> message) {
  Event event = eventOf("message", browser);
  event.text = message->GetName();
  event.code = source;
  for (size_t i = 0; i < message->GetArgumentList()->GetSize(); ++i) {
    event.args.push_back(message->GetArgumentList()->GetString(i));
  }
  // For this message, entry 0 is read as a decimal frame identifier; text that is not a number
  // gives 0. When the browser finds no such frame, frameResolved stays false and frameUrl empty.
  if (!event.args.empty() && event.text == "com.orvexa.post") {
    event.frame = std::strtoll(event.args[0].c_str(), nullptr, 10);
    if (CefRefPtr<CefFrame> frame = browser->GetFrame(event.frame)) {
      event.frameResolved = true;
      event.frameUrl = frame->GetURL();
      event.main = frame->IsMain();
    }
  }
  record(event);
  return true;
}

void RecordingClient::OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                          CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model) {
  Event event = eventOf("contextMenu", browser);
  event.frame = frame->GetIdentifier();
  event.code = params->GetTypeFlags();
  event.url = params->GetLinkUrl();
  // The command ids are taken before the model is edited below, so the event shows the menu as it
  // was handed in.
  for (int i = 0; i < model->GetCount(); ++i) event.args.push_back(std::to_string(model->GetCommandIdAt(i)));
  record(event);
  if (params->GetTypeFlags() & (CM_TYPEFLAG_PAGE | CM_TYPEFLAG_FRAME)) {
    model->Remove(MENU_ID_PRINT);
    model->Remove(MENU_ID_VIEW_SOURCE);
    // The separator is added only when something is left above it, so the menu never starts with
    // one.
    if (model->GetCount() > 0) model->AddSeparator();
    model->AddItem(MENU_ID_USER_FIRST, "&Show inspector");
  }
}

bool RecordingClient::OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>,
                                           CefRefPtr<CefContextMenuParams>, int commandId, int) {
  Event event = eventOf("contextMenuCommand", browser);
  event.code = commandId;
  record(event);
  // True marks the command as handled; any other id is left to the default handling.
  return commandId == MENU_ID_USER_FIRST;
}

void RecordingClient::OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) {
  Event event = eventOf("title", browser);
  event.text = title;
  record(event);
}

void RecordingClient::OnFaviconURLChange(CefRefPtr<CefBrowser> browser, const std::vector<CefString>& iconUrls) {
  Event event = eventOf("favicon", browser);
  for (const auto& url : iconUrls) event.args.push_back(url);
  record(event);
}

bool RecordingClient::OnConsoleMessage(CefRefPtr<CefBrowser>, const CefString&, const CefString&, int) { return true; }

void RecordingClient::OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                                       const CefString& suggestedName, CefRefPtr<CefBeforeDownloadCallback> callback) {
  Event event = eventOf("beforeDownload", browser);
  event.text = suggestedName;
  event.url = item->GetURL();
  // Recorded before Continue, so this event precedes whatever updates the continuation sets off.
  record(event);
  callback->Continue(downloadPath, true);
}

void RecordingClient::OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                                        CefRefPtr<CefDownloadItemCallback>) {
  Event event = eventOf("downloadUpdated", browser);
  event.text = item->GetFullPath();
  // 1 is complete, 2 cancelled and 0 anything else, such as still in progress.
  event.code = item->IsComplete() ? 1 : item->IsCanceled() ? 2 : 0;
  record(event);
}

bool RecordingClient::OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& key, CefEventHandle, bool*) {
  Event event = eventOf("preKey", browser);
  event.code = key.windows_key_code;
  record(event);
  return consumeKeys;
}

bool RecordingClient::OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, const CefString& targetUrl,
                                    const CefString&, cef_window_open_disposition_t, bool,
                                    const CefPopupFeatures& features, CefWindowInfo&, CefRefPtr<CefClient>&,
                                    CefBrowserSettings&, bool*) {
  Event event = eventOf("beforePopup", browser);
  event.url = targetUrl;
  // A popup that asks for a width of 400 records 400; one that names no width records -1.
  event.code = features.widthSet ? features.width : -1;
  record(event);
  // True cancels the popup. Plain means neither a width nor the dialog feature, so sized popups
  // and dialogs get through even while refusePlainPopups is set.
  return refusePlainPopups && !features.widthSet && !features.dialog;
}

void RecordingClient::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  // Later browsers that share this client, popups included, don't replace the first.
  if (!firstBrowser) firstBrowser = browser;
  record(eventOf("afterCreated", browser));
  closeIfAskedAt("created", browser);
}

void RecordingClient::closeIfAskedAt(const std::string& moment, CefRefPtr<CefBrowser> browser) {
  if (closeAt != moment) return;
  if (!closeDelay) return browser->GetHost()->CloseBrowser(false);
  // A delay of zero still goes through the queue, unlike an unset one, which closes inside the
  // callback. The lambda holds its own reference, keeping the browser object alive until it runs.
  foundation::DispatchQueue::main().after(*closeDelay, [browser] { browser->GetHost()->CloseBrowser(false); });
}

bool RecordingClient::DoClose(CefRefPtr<CefBrowser> browser) {
  record(eventOf("doClose", browser));
  return keepOnDoClose;
}

void RecordingClient::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  record(eventOf("beforeClose", browser));
}

void RecordingClient::OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool isLoading, bool canGoBack,
                                           bool canGoForward) {
  Event event = eventOf("loadingState", browser);
  // Packs three flags into one number: loading with only a way back is 4 + 2 = 6, idle with no
  // history is 0.
  event.code = (isLoading ? 4 : 0) | (canGoBack ? 2 : 0) | (canGoForward ? 1 : 0);
  record(event);
}

void RecordingClient::OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) {
  Event event = eventOf("loadStart", browser);
  event.frame = frame->GetIdentifier();
  event.main = frame->IsMain();
  event.url = frame->GetURL();
  record(event);
  // The event is already recorded, so a count of 1 means this is the client's very first load
  // start, over all its browsers and frames. Reloads and later navigations don't trigger the close
  // again.
  if (event.main && count("loadStart") == 1) closeIfAskedAt("loadStart", browser);
}

void RecordingClient::OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int httpStatusCode) {
  Event event = eventOf("loadEnd", browser);
  event.frame = frame->GetIdentifier();
  event.main = frame->IsMain();
  event.url = frame->GetURL();
  event.code = httpStatusCode;
  record(event);
}

void RecordingClient::OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode code,
                                  const CefString& errorText, const CefString& failedUrl) {
  Event event = eventOf("loadError", browser);
  event.frame = frame->GetIdentifier();
  event.main = frame->IsMain();
  event.code = code;
  event.text = errorText;
  event.url = failedUrl;
  record(event);
  // An aborted load gets no error page, so whatever the frame shows is not replaced.
  if (showErrorPages && code != ERR_ABORTED) {
    frame->LoadString("<html><body><h2 id=\"e\">Failed " + failedUrl + " " + std::to_string(code) + "</h2></body></html>",
                      failedUrl);
  }
}

void RecordingClient::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status) {
  Event event = eventOf("terminated", browser);
  event.code = status;
  record(event);
}

bool RecordingClient::OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                     CefRefPtr<CefRequest> request, bool) {
  Event event = eventOf("beforeBrowse", browser);
  event.frame = frame->GetIdentifier();
  event.main = frame->IsMain();
  event.url = request->GetURL();
  record(event);
  return false;
}

void RecordingClient::OnProtocolExecution(CefRefPtr<CefBrowser> browser, const CefString& url, bool& allowOsExecution) {
  Event event = eventOf("protocol", browser);
  event.url = url;
  // Keeps the value as it came in; the handler leaves allowOsExecution unchanged.
  event.code = allowOsExecution;
  record(event);
}

void BrowserTest::SetUp() {
  _temporaryHome.emplace();
  _home = _temporaryHome->path();
  _temporaryHome->environment().unset("DISPLAY");
}

void BrowserTest::TearDown() {
  // The layer shuts down before the home is removed, because its cache lives inside that
  // directory. Without a successful initialize there is nothing to shut down.
  if (_initialized) CefShutdown();
  _temporaryHome.reset();
}

bool BrowserTest::initialize() {
  CefSettings settings;
  settings.cache_path = _home + "/Cache3";
  settings.product_version = "Chrome/32.77.34.5";
  settings.browser_subprocess_path = QUELLORA_TEST_BINARY_DIR "/cef_test_render_host";
  // Static, so the argument array, null-terminated as main's would be, outlives this call.
  static char program[] = "cef_tests";
  static char* argv[] = {program, nullptr};
  _initialized = CefInitialize(CefMainArgs(1, argv), settings, nullptr, nullptr);
  return _initialized;
}

bool BrowserTest::waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return foundation::RunLoop::main().runUntil(done, timeout);
}

// The wait accepts any main-frame load end the client has recorded. A client that already finished
// a load therefore returns at once, with its first browser rather than the new one. Failures are
// reported but don't stop the function, so the result can be null.
CefRefPtr<CefBrowser> BrowserTest::openBrowser(CefRefPtr<RecordingClient> client, const std::string& url) {
  EXPECT_TRUE(CefBrowserHost::CreateBrowser(CefWindowInfo(), client.get(), url, CefBrowserSettings()));
  bool loaded = waitFor([&] {
    for (const auto& event : client->all("loadEnd")) {
      if (event.main) return true;
    }
    return false;
  });
  EXPECT_TRUE(loaded) << "no main-frame load end for " << url;
  return client->firstBrowser;
}

std::vector<pid_t> processesWithHome(const std::string& home) {
  std::vector<pid_t> found;
  const std::string needle = "HOME=" + home;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    // Only all-digit entries under /proc are processes; this also keeps stoi from throwing on
    // names such as "self".
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(name);
    if (pid == ::getpid()) continue;
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    std::string variable;
    // Entries in environ are separated by NUL bytes. Whole entries are compared, so a home of
    // /tmp/a does not match /tmp/ab. A process that has exited or can't be read yields no entries
    // and is skipped.
    while (std::getline(environ, variable, '\0')) {
      if (variable == needle) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

}  // namespace cef::test
