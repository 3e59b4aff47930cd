// Start-up and the page bridge against headless Chromium with the bundle's helper: from starting
// the browser to the demo service's first "publishService" post at the view's delegate, and one
// page post's way to the delegate.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "../cef/TestHttpServer.h"
#include "FixtureBundle.h"
#include "TemporaryHome.h"
#include "app/MusicPlayer.h"
#include "app/SimpleHandler.h"
#include "app/ZVApplicationSupport.h"
#include "app/ZVWebView.h"
#include "cef/CefApp.h"
#include "foundation/Bundle.h"
#include "foundation/RunLoop.h"

namespace quellora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Hands the page to a player, as the main window's controller does, and counts posts by name.
class PlayerDelegate : public ZVWebViewDelegate {
 public:
  std::shared_ptr<MusicPlayer> player = MusicPlayer::create(std::make_shared<CommandCenter>());
  // Reading a missing name through operator[] adds it with 0, so a wait can ask for a count before
  // the first such post.
  std::map<std::string, long> posts;

  bool implements(Operation operation) const override {
    return operation == Operation::DidStartLoadForFrame || operation == Operation::FrameDidPostValue;
  }
  void webViewDidStartLoadForFrame(ZVWebView& view, const std::shared_ptr<ZVWebFrame>& frame) override {
    player->webViewDidStartLoadForFrame(&view, frame);
  }
  void webViewFrameDidPostValue(ZVWebView& view, const std::shared_ptr<ZVWebFrame>& frame, const std::string& name,
                                const std::string& value) override {
    // Counting comes in addition to forwarding: the player still gets the post, so the measured
    // path includes its work.
    ++posts[name];
    player->webViewFrameDidPostValue(&view, frame, name, value);
  }
  bool webViewPopupWindowForURL(ZVWebView&, const std::optional<foundation::Url>&) override { return false; }
};

// A private home, the real bundle, the demo service served on loopback.
class Environment {
 public:
  Environment() {
    // The variable is set before the main bundle is reset, and the reset precedes the copy, so
    // that the scripts are taken from the bundle named here.
    _home.environment().set("QUELLORA_BUNDLE", QUELLORA_TEST_BUNDLE);
    _home.environment().unset("DISPLAY");
    foundation::Bundle::resetMainForTesting();
    ZVApplicationSupport::copyResourcesWithExtensionToFolder("js", "System");
    _server.route("/index.html", cef::test::TestHttpServer::Response::html(
                                     testing::readText(fs::path(QUELLORA_TEST_SOURCE_DIR) / "fixtures/demo-service/index.html")));
    const std::string origin = _server.origin();
    demoUrl = "http://quellorademo.localhost:" + origin.substr(origin.rfind(':') + 1) + "/index.html";
  }

  bool startBrowser() {
    CefSettings settings;
    settings.cache_path = _home / "Cache3";
    settings.product_version = "Chrome/32.77.34.5";
    settings.browser_subprocess_path =
        std::string(QUELLORA_TEST_BUNDLE) + "/Contents/Frameworks/Quellora Helper.app/Contents/MacOS/Quellora Helper";
    // Static, writable storage, because argv takes char* and these pointers then stay valid for as
    // long as the process runs. The closing nullptr is not counted in the 1.
    static char program[] = "app_shell_benchmark";
    static char* argv[] = {program, nullptr};
    return CefInitialize(CefMainArgs(1, argv), settings, nullptr, nullptr);
  }

  std::string demoUrl;

 private:
  foundation::testing::TemporaryHome _home;
  cef::test::TestHttpServer _server{"127.0.0.1"};
};

bool waitFor(const std::function<bool()>& done) { return foundation::RunLoop::main().runUntil(done, 30s); }

// Closing finishes in later turns of the main loop, so this runs the loop until the view has let
// go of its handler. The result of the wait is ignored: after 30 seconds the caller goes on
// regardless.
void closeView(const std::shared_ptr<ZVWebView>& view) {
  view->handler()->CloseViewBrowser(true);
  waitFor([&] { return !view->handler(); });
  // The last view's close asked the loop to end; let that request go before the next run.
  foundation::RunLoop::main().runFor(1ms);
}

// An iteration covers a whole browser life. The environment is built once outside the loop, so
// copying resources and starting the server are not timed.
void BM_StartToFirstPublishService(benchmark::State& state) {
  Environment environment;
  for (auto _ : state) {
    auto delegate = std::make_shared<PlayerDelegate>();
    if (!environment.startBrowser()) {
      // SkipWithError only marks the run as failed; the loop has to be left explicitly.
      state.SkipWithError("the browser did not start");
      break;
    }
    auto view = ZVWebView::create(appkit::Rect(0, 0, 800, 600), *foundation::Url::fromString(environment.demoUrl));
    view->setDelegate(delegate);
    if (!waitFor([&] { return delegate->posts["publishService"] > 0; })) {
      state.SkipWithError("no publishService post");
      break;
    }
    // Closing and shutting down are kept out of the figure, but must happen before the next
    // iteration starts the browser again.
    state.PauseTiming();
    closeView(view);
    CefShutdown();
    state.ResumeTiming();
  }
}
// Real time is used because much of the work happens in other processes, which this thread's CPU
// time would miss. The count is fixed at three as a start is slow.
BENCHMARK(BM_StartToFirstPublishService)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PostToDelegateThroughTheHelper(benchmark::State& state) {
  Environment environment;
  if (!environment.startBrowser()) {
    state.SkipWithError("the browser did not start");
    return;
  }
  auto delegate = std::make_shared<PlayerDelegate>();
  auto view = ZVWebView::create(appkit::Rect(0, 0, 800, 600), *foundation::Url::fromString(environment.demoUrl));
  view->setDelegate(delegate);
  // The first post shows that page, helper and bridge are working, so the loop below measures none
  // of the start-up.
  if (!waitFor([&] { return delegate->posts["publishService"] > 0; })) {
    state.SkipWithError("the demo service did not come up");
  } else {
    CefRefPtr<CefFrame> frame = view->handler()->browser()->GetMainFrame();
    for (auto _ : state) {
      // Waiting for the count to grow keeps one post under way at a time: from 4, the wait ends at
      // 5. The time covers both directions, the script going to the page and the post coming back.
      const long before = delegate->posts["ping"];
      frame->ExecuteJavaScript("__quellora__.post('ping', '1')", "about:blank", 0);
      if (!waitFor([&] { return delegate->posts["ping"] > before; })) {
        state.SkipWithError("a post did not arrive");
        break;
      }
    }
  }
  // Reached after a failed wait too, so the view is closed before the browser layer shuts down in
  // either case.
  closeView(view);
  CefShutdown();
}
BENCHMARK(BM_PostToDelegateThroughTheHelper)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace quellora
