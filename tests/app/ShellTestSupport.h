#pragma once
// What the browser-view and bridge tests share: a private HOME and XDG folders, the browser layer
// started headless with the bundle's helper as its render host, a small HTTP server for pages,
// and a view delegate that records what it is told, in order.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include <gtest/gtest.h>

#include "TemporaryHome.h"
#include "app/ZVWebViewDelegate.h"
#include "foundation/Url.h"

namespace quellora::testing {

// The argument vector of a running process, none when it is gone.
std::optional<std::vector<std::string>> commandLineOf(pid_t pid);

// "<bundle>/Contents/Frameworks/Quellora Helper.app/Contents/MacOS/Quellora Helper" of the build.
std::string bundledHelperPath();

// A bundle in `folder` that is the build's bundle but for its bookmark list, which names one
// service; its path, for QUELLORA_BUNDLE.
std::string bundleWithBookmark(const std::string& folder, const std::string& name, const std::string& url);

// A program started with `arguments` and this process's environment; ended with SIGKILL if it
// still runs when the object goes.
class StartedProgram {
 public:
  explicit StartedProgram(const std::string& path, const std::vector<std::string>& arguments = {});
  ~StartedProgram();
  pid_t pid() const { return _pid; }
  // Its wait status once it has ended within `timeout`.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);

 private:
  pid_t _pid = -1;
  bool _reaped = false;
};

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the browser layer; false when it did not start.
  bool startBrowser();
  // Runs the main loop until `done` or `timeout`; returns `done()`.
  static bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));

  std::optional<foundation::testing::TemporaryHome> _temporaryHome;
  std::string _home;
  bool _browserStarted = false;
};

struct DelegateEvent {
  std::string kind;      // the operation without "webView", e.g. "DidStartLoadForFrame"
  std::string detail;    // frame URL, post name=value, title, message, ...
  bool mainFrame = false;
  bool onMainThread = true;
};

class RecordingViewDelegate : public ZVWebViewDelegate {
 public:
  // What `implements` answers; all operations by default.
  std::function<bool(Operation)> implementing = [](Operation) { return true; };
  // The answer to the popup question.
  bool takePopups = false;

  std::vector<DelegateEvent> events() const;
  std::vector<DelegateEvent> eventsOf(const std::string& kind) const;
  size_t count(const std::string& kind) const { return eventsOf(kind).size(); }
  // Posts whose name is `name`, as their values.
  std::vector<std::string> posts(const std::string& name) const;

  bool implements(Operation operation) const override { return implementing(operation); }
  void webViewCanGoBackCanGoForward(ZVWebView&, bool canGoBack, bool canGoForward) override;
  void webViewDidLogMessage(ZVWebView&, const std::string& message) override;
  void webViewDidReceiveIcon(ZVWebView&, const std::shared_ptr<appkit::Image>& icon) override;
  void webViewDidReceiveTitle(ZVWebView&, const std::string& title) override;
  void webViewDidFinishDownload(ZVWebView&, const foundation::Url& fileUrl) override;
  void webViewDidFinishLoad(ZVWebView&) override;
  void webViewDidFinishLoadForFrame(ZVWebView&, const std::shared_ptr<ZVWebFrame>& frame) override;
  void webViewDidStartDownload(ZVWebView&) override;
  void webViewDidStartLoad(ZVWebView&) override;
  void webViewDidStartLoadForFrame(ZVWebView&, const std::shared_ptr<ZVWebFrame>& frame) override;
  void webViewFrameDidPostValue(ZVWebView&, const std::shared_ptr<ZVWebFrame>& frame, const std::string& name,
                                const std::string& value) override;
  bool webViewPopupWindowForURL(ZVWebView&, const std::optional<foundation::Url>& url) override;

 private:
  void record(DelegateEvent event);
  mutable std::mutex _mutex;
  std::vector<DelegateEvent> _events;
};

}  // namespace quellora::testing
