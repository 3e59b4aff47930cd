#include "coreaudio/NullAudioOutput.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/SystemLog.h"
#include "foundation/Thread.h"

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

// The file the setting asks this process's null devices to append to; -1 without the setting.
int openRecording() {
  const char* folder = std::getenv("QUELLORA_AUDIO_RECORDING");
  if (folder == nullptr || *folder == '\0') return -1;
  const std::string path = std::string(folder) + "/" + std::to_string(::getpid()) + ".pcm";
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (file < 0) {
    foundation::noticeLogText("Audio recording " + path + " cannot be opened: " + std::strerror(errno));
  }
  return file;
}

}  // namespace

NullAudioOutput::NullAudioOutput(const PcmFormat& format, Source& source) : _format(format), _source(source) {
  _storage.resize(format.bufferCount());
  for (auto& buffer : _storage) {
    buffer.resize(std::size_t{kSliceFrames} * format.bytesPerBufferFrame());
    _buffers.push_back(buffer.data());
  }
  _recording = openRecording();
}

NullAudioOutput::~NullAudioOutput() {
  stop();
  if (_recording >= 0) ::close(_recording);
}

bool NullAudioOutput::start() {
  if (_thread.joinable()) {
    return true;
  }
  _stopRequested.store(false, std::memory_order_relaxed);
  _thread = foundation::Thread::start([this] { run(); });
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
    // Nothing lies between this device and its output: a render plays as it is made.
    _source.renderOutput(buffers, kSliceFrames, 0);
    if (Observer* observer = gObserver.load(std::memory_order_acquire)) {
      observer->nullOutputDidRender(_format, buffers, kSliceFrames);
    }
    if (_recording >= 0) record(kSliceFrames);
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

// On the device's own thread, after the render callback has returned: the write does not delay
// the source, only this device's next deadline, which is absolute.
void NullAudioOutput::record(UInt32 frames) {
  const std::size_t bytes = std::size_t{frames} * _format.bytesPerBufferFrame();
  for (const void* buffer : _buffers) {
    const auto* next = static_cast<const char*>(buffer);
    for (std::size_t left = bytes; left > 0;) {
      const ssize_t written = ::write(_recording, next, left);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;
      next += written;
      left -= static_cast<std::size_t>(written);
    }
  }
}

}  // namespace coreaudio
