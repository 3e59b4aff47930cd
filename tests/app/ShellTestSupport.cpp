/*
 * Gives browser tests their surroundings: a private home, an optional browser start, child
 * programs, a bundle with one bookmark, and a record of view callbacks. ShellTest makes the home
 * first, startBrowser puts the cache inside it, and TearDown stops the browser before the home
 * goes. The delegate's callbacks pass through record(), which notes the thread and appends under a
 * mutex. events() copies the list under the same mutex, and eventsOf() and posts() filter such
 * copies, so reading never holds up a callback for long.
 */
#include "ShellTestSupport.h"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <filesystem>
#include <fstream>

#include "app/ZVWebFrame.h"
#include "cef/CefApp.h"
#include "foundation/RunLoop.h"

namespace quellora::testing {

namespace fs = std::filesystem;

std::string bundledHelperPath() {
  return std::string(QUELLORA_TEST_BUNDLE) + "/Contents/Frameworks/Quellora Helper.app/Contents/MacOS/Quellora Helper";
}

// Links to the build's files instead of copying them, so the build must stay in place while the
// result is used. Creating a link that already exists throws, so use a fresh folder for each call.
std::string bundleWithBookmark(const std::string& folder, const std::string& name, const std::string& url) {
  const fs::path bundle = fs::path(folder) / "Bookmarked.app" / "Contents";
  const fs::path real = fs::path(QUELLORA_TEST_BUNDLE) / "Contents";
  fs::create_directories(bundle / "Resources");
  fs::create_symlink(real / "Info.plist", bundle / "Info.plist");
  fs::create_directory_symlink(real / "Frameworks", bundle / "Frameworks");
  for (const auto& entry : fs::directory_iterator(real / "Resources")) {
    // The bookmark list must not be linked: the stream below would follow the link and overwrite
    // the build's own file.
    if (entry.path().filename() != "bookmarks.plist") fs::create_symlink(entry.path(), bundle / "Resources" / entry.path().filename());
  }
  // Name and address enter the XML as given, so characters such as & and < must already be escaped
  // by the caller.
  std::ofstream(bundle / "Resources" / "bookmarks.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array><dict><key>name</key><string>"
      << name << "</string><key>url</key><string>" << url << "</string></dict></array></plist>\n";
  return bundle.parent_path().string();
}

std::optional<std::vector<std::string>> commandLineOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  if (!file) return std::nullopt;
  std::vector<std::string> arguments;
  // Linux ends each argument with a NUL, so "a\0b\0" gives two entries and no empty third. A
  // process that has ended but was not yet waited for still has this file, with nothing in it, and
  // gives an empty vector.
  for (std::string argument; std::getline(file, argument, '\0');) arguments.push_back(argument);
  return arguments;
}

StartedProgram::StartedProgram(const std::string& path, const std::vector<std::string>& arguments) {
  // The path doubles as argv[0]. The pointers borrow the callers' strings, which outlive the spawn
  // call; the casts only satisfy its signature, as it does not write to them.
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // posix_spawn returns its error number, and after a failure the pid it leaves is unspecified.
  // The -1 is what the other methods test for.
  if (::posix_spawn(&_pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) _pid = -1;
}

StartedProgram::~StartedProgram() {
  // Both checks matter: kill with -1 would signal every process this user may signal, and a pid
  // already waited for may since belong to another program.
  if (_pid <= 0 || _reaped) return;
  ::kill(_pid, SIGKILL);
  ::waitpid(_pid, nullptr, 0);
}

std::optional<int> StartedProgram::waitForExit(std::chrono::milliseconds timeout) {
  if (_pid <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The body runs before the deadline is tested, so even a zero timeout looks once.
  do {
    int status = 0;
    // With WNOHANG the call returns 0 while the program runs. The status is the raw wait value, to
    // be read with WIFEXITED and WEXITSTATUS: exit code 3 arrives as 768. It can be collected only
    // once.
    if (::waitpid(_pid, &status, WNOHANG) == _pid) {
      _reaped = true;
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

void ShellTest::SetUp() {
  _temporaryHome.emplace();
  _home = _temporaryHome->path();
  _temporaryHome->environment().unset("DISPLAY");
}

void ShellTest::TearDown() {
  // The browser's cache lies in the temporary home, so the browser has to stop before the folder
  // is removed. The flag is false when no start succeeded, and then there is nothing to shut down.
  if (_browserStarted) CefShutdown();
  _temporaryHome.reset();
}

bool ShellTest::startBrowser() {
  CefSettings settings;
  settings.cache_path = _home + "/Cache3";
  settings.product_version = "Chrome/32.77.34.5";
  settings.browser_subprocess_path = bundledHelperPath();
  static char program[] = "quellora_shell_tests";
  static char* argv[] = {program, nullptr};
  _browserStarted = CefInitialize(CefMainArgs(1, argv), settings, nullptr, nullptr);
  return _browserStarted;
}

bool ShellTest::waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return foundation::RunLoop::main().runUntil(done, timeout);
}

std::vector<DelegateEvent> RecordingViewDelegate::events() const {
  std::lock_guard lock(_mutex);
  return _events;
}

std::vector<DelegateEvent> RecordingViewDelegate::eventsOf(const std::string& kind) const {
  std::vector<DelegateEvent> matching;
  for (const auto& event : events()) {
    if (event.kind == kind) matching.push_back(event);
  }
  return matching;
}

std::vector<std::string> RecordingViewDelegate::posts(const std::string& name) const {
  std::vector<std::string> values;
  // The "=" belongs to the prefix, so asking for "pin" does not match "ping=1". Only the prefix is
  // cut, which keeps later signs: "a=b=c" asked for "a" gives "b=c".
  const std::string prefix = name + "=";
  for (const auto& event : eventsOf("FrameDidPostValue")) {
    if (event.detail.rfind(prefix, 0) == 0) values.push_back(event.detail.substr(prefix.size()));
  }
  return values;
}

void RecordingViewDelegate::record(DelegateEvent event) {
  // Taken on the calling thread and written over the field's default, so a test can tell when a
  // callback came from elsewhere.
  event.onMainThread = foundation::RunLoop::isMainThread();
  std::lock_guard lock(_mutex);
  _events.push_back(std::move(event));
}

namespace {
// Copies address and main-frame flag at the time of the callback, so later navigation cannot alter
// the record. A frame without a URL gives an empty detail.
DelegateEvent frameEvent(const char* kind, const std::shared_ptr<ZVWebFrame>& frame) {
  auto url = frame->URL();
  return {kind, url ? url->absoluteString() : "", frame->isMainFrame()};
}
}  // namespace

void RecordingViewDelegate::webViewCanGoBackCanGoForward(ZVWebView&, bool canGoBack, bool canGoForward) {
  // The four results are "--", "back-", "-forward" and "backforward".
  record({"CanGoBackCanGoForward", std::string(canGoBack ? "back" : "-") + (canGoForward ? "forward" : "-")});
}

void RecordingViewDelegate::webViewDidLogMessage(ZVWebView&, const std::string& message) {
  record({"DidLogMessage", message});
}

void RecordingViewDelegate::webViewDidReceiveIcon(ZVWebView&, const std::shared_ptr<appkit::Image>& icon) {
  record({"DidReceiveIcon", icon ? "image" : "nil"});
}

void RecordingViewDelegate::webViewDidReceiveTitle(ZVWebView&, const std::string& title) {
  record({"DidReceiveTitle", title});
}

void RecordingViewDelegate::webViewDidFinishDownload(ZVWebView&, const foundation::Url& fileUrl) {
  record({"DidFinishDownload", fileUrl.absoluteString()});
}

void RecordingViewDelegate::webViewDidFinishLoad(ZVWebView&) { record({"DidFinishLoad", ""}); }

void RecordingViewDelegate::webViewDidFinishLoadForFrame(ZVWebView&, const std::shared_ptr<ZVWebFrame>& frame) {
  record(frameEvent("DidFinishLoadForFrame", frame));
}

void RecordingViewDelegate::webViewDidStartDownload(ZVWebView&) { record({"DidStartDownload", ""}); }

void RecordingViewDelegate::webViewDidStartLoad(ZVWebView&) { record({"DidStartLoad", ""}); }

void RecordingViewDelegate::webViewDidStartLoadForFrame(ZVWebView&, const std::shared_ptr<ZVWebFrame>& frame) {
  record(frameEvent("DidStartLoadForFrame", frame));
}

void RecordingViewDelegate::webViewFrameDidPostValue(ZVWebView&, const std::shared_ptr<ZVWebFrame>& frame,
                                                     const std::string& name, const std::string& value) {
  DelegateEvent event = frameEvent("FrameDidPostValue", frame);
  // Replaces the frame's address with the post but keeps the main-frame flag.
  event.detail = name + "=" + value;
  record(event);
}

bool RecordingViewDelegate::webViewPopupWindowForURL(ZVWebView&, const std::optional<foundation::Url>& url) {
  // The question is recorded whatever the answer, so refused popups show up as well.
  record({"PopupWindowForURL", url ? url->absoluteString() : "nil"});
  return takePopups;
}

}  // namespace quellora::testing
