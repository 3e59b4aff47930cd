#include "coreaudio/NullAudioOutput.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <cerrno>
#include <cstdint>

namespace coreaudio {
namespace {

std::atomic<NullAudioOutput::Observer*> gObserver{nullptr};

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

std::int64_t monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * kNanosecondsPerSecond + now.tv_nsec;
}

void sleepUntil(std::int64_t deadline) {
  const timespec until{static_cast<time_t>(deadline / kNanosecondsPerSecond),
                       static_cast<long>(deadline % kNanosecondsPerSecond)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

// Real-time scheduling needs a privilege most users lack; the thread then runs at normal
// priority, which is enough for a device that plays nothing.
void tryRealTimePriority() {
  sched_param parameter{};
  parameter.sched_priority = sched_get_priority_min(SCHED_FIFO);
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameter);
}

}  // namespace

NullAudioOutput::NullAudioOutput(const PcmFormat& format, Source& source) : _format(format), _source(source) {
  _storage.resize(format.bufferCount());
  for (auto& buffer : _storage) {
    buffer.resize(std::size_t{kSliceFrames} * format.bytesPerBufferFrame());
    _buffers.push_back(buffer.data());
  }
}

NullAudioOutput::~NullAudioOutput() { stop(); }

bool NullAudioOutput::start() {
  if (_thread.joinable()) {
    return true;
  }
  _stopRequested.store(false, std::memory_order_relaxed);
  _thread = std::thread([this] { run(); });
  return true;
}

void NullAudioOutput::stop() {
  if (!_thread.joinable()) {
    return;
  }
  _stopRequested.store(true, std::memory_order_release);
  if (_thread.get_id() == std::this_thread::get_id()) {
    // Stopped from its own render: the loop ends after this render returns.
    _thread.detach();
    return;
  }
  _thread.join();
}

void NullAudioOutput::setObserver(Observer* observer) { gObserver.store(observer, std::memory_order_release); }

void NullAudioOutput::run() {
  tryRealTimePriority();
  const double nanosecondsPerFrame = kNanosecondsPerSecond / _format.sampleRate;
  // A device that falls far behind (a stopped debugger, an overloaded machine) drops the lost
  // time instead of rendering a burst to catch up.
  const auto maximumLag = static_cast<std::int64_t>(8 * kSliceFrames * nanosecondsPerFrame);
  const std::span<void* const> buffers(_buffers);
  // Deadlines come from the frame count, so rounding never accumulates into drift.
  std::int64_t origin = monotonicNanoseconds();
  std::int64_t frames = 0;
  while (!_stopRequested.load(std::memory_order_acquire)) {
    _source.renderOutput(buffers, kSliceFrames);
    if (Observer* observer = gObserver.load(std::memory_order_acquire)) {
      observer->nullOutputDidRender(_format, buffers, kSliceFrames);
    }
    frames += kSliceFrames;
    std::int64_t deadline = origin + static_cast<std::int64_t>(static_cast<double>(frames) * nanosecondsPerFrame);
    const std::int64_t now = monotonicNanoseconds();
    if (now - deadline > maximumLag) {
      origin = deadline = now;
      frames = 0;
    }
    sleepUntil(deadline);
  }
}

}  // namespace coreaudio
