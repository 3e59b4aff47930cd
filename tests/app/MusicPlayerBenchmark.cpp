// Post handling: the seven posts of a song change through the player, and heap allocations per post.
#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "AllocationCounter.h"
#include "FixtureBundle.h"
#include "MainBundleScope.h"
#include "RecordingFrame.h"
#include "app/MusicPlayer.h"
#include "foundation/RunLoop.h"

namespace quellora {
namespace {

void BM_SongChangePosts(benchmark::State& state) {
  testing::FixtureBundle fixture;
  testing::MainBundleScope scope(fixture);
  auto player = MusicPlayer::create(std::make_shared<CommandCenter>());
  testing::FrameFixture page("https://music.example.com/", true);
  const auto frame = page.handle();
  player->webViewDidStartLoadForFrame(nullptr, frame);

  const std::string titles[] = {"First Light", "Second Wind"};
  long posts = 0;
  long allocations = 0;
  int song = 0;
  for (auto _ : state) {
    testing::AllocationCounter::startOnThisThread();
    player->webViewFrameDidPostValue(nullptr, frame, "songTitle", titles[song]);
    player->webViewFrameDidPostValue(nullptr, frame, "songArtist", " The Sines ");
    player->webViewFrameDidPostValue(nullptr, frame, "songAlbum", "Waveforms");
    player->webViewFrameDidPostValue(nullptr, frame, "songArtwork", "http://127.0.0.1:9/cover.png");
    player->webViewFrameDidPostValue(nullptr, frame, "songReview", "0");
    player->webViewFrameDidPostValue(nullptr, frame, "publishSong", "");
    player->webViewFrameDidPostValue(nullptr, frame, "playback", song ? "1" : "2");
    allocations += static_cast<long>(testing::AllocationCounter::stopOnThisThread());
    posts += 7;
    song ^= 1;
    state.PauseTiming();
    // The announcements queued on the main queue (artwork fetches fail fast: nothing listens on the discard port).
    foundation::RunLoop::main().runFor(std::chrono::microseconds(50));
    state.ResumeTiming();
  }
  state.SetItemsProcessed(posts);
  state.counters["allocations_per_post"] = benchmark::Counter(static_cast<double>(allocations) / posts);
}
BENCHMARK(BM_SongChangePosts)->Iterations(2000);

}  // namespace
}  // namespace quellora
