// Spawn to first load end, and the page-to-native round of one bridge call (page script ->
// DevTools binding -> render host -> process message -> OnProcessMessageReceived).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "BrowserTestSupport.h"
#include "TemporaryHome.h"
#include "TestHttpServer.h"
#include "foundation/RunLoop.h"

namespace cef::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The layer in a private HOME, as the tests run it.
class Session {
 public:
  // DISPLAY goes before CefInitialize because the processes started from there inherit the
  // environment as it is then; without it they find no X display to connect to. The result is kept
  // in _started, as a constructor cannot return it and the destructor needs it too.
  Session() {
    _home.environment().unset("DISPLAY");
    CefSettings settings;
    settings.cache_path = _home / "Cache3";
    settings.browser_subprocess_path = QUELLORA_TEST_BINARY_DIR "/cef_test_render_host";
    _started = CefInitialize(CefMainArgs(), settings, nullptr, nullptr);
  }
  // A destructor's body runs before the members are destroyed, so the layer is shut down while
  // _home still exists.
  ~Session() {
    if (_started) CefShutdown();
  }
  bool started() const { return _started; }

 private:
  foundation::testing::TemporaryHome _home;
  bool _started = false;
};

// False means that 20 seconds went by without `done` coming true; the benchmarks then skip with an
// error instead of hanging.
bool runUntil(const std::function<bool()>& done) {
  return foundation::RunLoop::main().runUntil(done, std::chrono::seconds(20));
}

// A frame's load end does not count, since the event must carry the main flag.
bool mainLoadEnded(const RecordingClient& client) {
  for (const auto& event : client.all("loadEnd")) {
    if (event.main) return true;
  }
  return false;
}

void BM_SpawnToFirstLoadEnd(benchmark::State& state) {
  TestHttpServer site("127.0.0.1");
  site.route("/tiny.html", TestHttpServer::Response::html("<html><body>tiny</body></html>"));
  for (auto _ : state) {
    // The clock starts before the Session is made, so the time takes in the private HOME and
    // CefInitialize, and it is read before the Session goes out of scope, so shutdown stays
    // outside it.
    auto start = Clock::now();
    Session session;
    if (!session.started()) return state.SkipWithError("the browser layer did not start");
    CefRefPtr<RecordingClient> client(new RecordingClient());
    CefBrowserHost::CreateBrowser(CefWindowInfo(), client.get(), site.origin() + "/tiny.html", CefBrowserSettings());
    if (!runUntil([&] { return mainLoadEnded(*client); })) return state.SkipWithError("no load end");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_SpawnToFirstLoadEnd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The page posts, waits for native to answer through ExecuteJavaScript, and posts again: each round
// is one call's trip from page to OnProcessMessageReceived plus the answer's trip back.
void BM_PageCallToProcessMessage(benchmark::State& state) {
  TestHttpServer site("127.0.0.1");
  site.route("/calls.html", TestHttpServer::Response::html(
                                "<html><body><script>window.next = (n) => __quellora__.post('call', String(n));"
                                "</script></body></html>"));
  Session session;
  if (!session.started()) return state.SkipWithError("the browser layer did not start");
  CefRefPtr<RecordingClient> client(new RecordingClient());
  CefBrowserHost::CreateBrowser(CefWindowInfo(), client.get(), site.origin() + "/calls.html", CefBrowserSettings());
  if (!runUntil([&] { return mainLoadEnded(*client); })) return state.SkipWithError("no load end");
  CefRefPtr<CefFrame> frame = client->firstBrowser->GetMainFrame();

  constexpr int kCalls = 1000;
  std::vector<double> latencies;
  for (auto _ : state) {
    latencies.clear();
    for (int n = 0; n < kCalls; ++n) {
      // The count is taken before the script is sent, so an answer cannot slip in unnoticed. One
      // more event of whatever kind ends the round.
      size_t before = client->events.size();
      auto start = Clock::now();
      frame->ExecuteJavaScript("next(" + std::to_string(n) + ")", "", 0);
      if (!runUntil([&] { return client->events.size() > before; })) return state.SkipWithError("a call was lost");
      latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }
  // The percentiles are read by index from the sorted times: of 1000 calls the median is entry 500
  // and p99 entry 990, counted from 0.
  std::sort(latencies.begin(), latencies.end());
  state.counters["median_ms"] = latencies[latencies.size() / 2];
  state.counters["p99_ms"] = latencies[latencies.size() * 99 / 100];
  state.counters["calls"] = kCalls;
}
// One iteration already holds 1000 rounds, so the benchmark's own time is that of the whole batch;
// the times of single calls are in the counters.
BENCHMARK(BM_PageCallToProcessMessage)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace cef::test
