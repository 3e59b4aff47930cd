// Post handling: the seven posts of a song change through the player, and heap allocations per post.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>

#include <benchmark/benchmark.h>

#include "FixtureBundle.h"
#include "MainBundleScope.h"
#include "RecordingFrame.h"
#include "app/MusicPlayer.h"
#include "foundation/RunLoop.h"

namespace {

std::atomic<long> gAllocations{0};

}  // namespace

void* operator new(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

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
    const long before = gAllocations.load(std::memory_order_relaxed);
    player->webViewFrameDidPostValue(nullptr, frame, "songTitle", titles[song]);
    player->webViewFrameDidPostValue(nullptr, frame, "songArtist", " The Sines ");
    player->webViewFrameDidPostValue(nullptr, frame, "songAlbum", "Waveforms");
    player->webViewFrameDidPostValue(nullptr, frame, "songArtwork", "http://127.0.0.1:9/cover.png");
    player->webViewFrameDidPostValue(nullptr, frame, "songReview", "0");
    player->webViewFrameDidPostValue(nullptr, frame, "publishSong", "");
    player->webViewFrameDidPostValue(nullptr, frame, "playback", song ? "1" : "2");
    allocations += gAllocations.load(std::memory_order_relaxed) - before;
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
