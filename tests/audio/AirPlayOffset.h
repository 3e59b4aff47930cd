#pragma once
// How far a speaker's output lies from the computer's own. A capturing process plays a tone whose
// samples repeat only every 16 seconds; the router plays it on the null device, whose renders are
// timestamped as they happen, and streams it to a shairport-sync receiver, whose output FIFO is
// read as it comes, each piece timestamped. Both outputs are located in the stream by their
// content. The receiver writes a frame its buffer length (0.2 s) before it plays it, so its play
// time is the write time plus that. The figures: milliseconds by which the speaker plays later than
// the computer (earlier when negative), the median over the run and its 5th and 95th percentiles.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "AirPlayShairport.h"
#include "AvahiWorld.h"
#include "TonePlayer.h"
#include "audio/AirPlayAudioDevice.h"
#include "audio/AudioController.h"
#include "coreaudio/NullAudioOutput.h"
#include "foundation/RunLoop.h"

namespace quellora::test {

using namespace std::chrono_literals;

constexpr double kRate = 44100;
constexpr double kReceiverBufferSeconds = 0.2;  // audio_backend_buffer_desired_length_in_seconds
constexpr std::size_t kMatchFrames = 352;
// 1000 Hz and a sixteenth: the samples repeat every 16 seconds, longer than the run.
constexpr Tone kOffsetTone{1000.0625, 9000, 705600};

inline std::int64_t nowNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// A frame's position on the time line: output frame `frame` came out at `nanoseconds`.
struct Mark {
  std::size_t frame;
  std::int64_t nanoseconds;
};

// What the null device played, as 16-bit stereo, and when each render happened. Storage is made
// up front: the render thread only copies.
class LocalOutputRecorder final : public coreaudio::NullAudioOutput::Observer {
 public:
  LocalOutputRecorder() : _samples(60 * 44100 * 2), _marks(60 * 44100 / coreaudio::NullAudioOutput::kSliceFrames + 1) {}

  void nullOutputDidRender(const coreaudio::PcmFormat& format, std::span<void* const> buffers, UInt32 frames) override {
    const std::size_t count = _renders.load(std::memory_order_relaxed);
    const std::size_t first = count * coreaudio::NullAudioOutput::kSliceFrames;
    if (count >= _marks.size() || format.channels < 2 || first + frames > _samples.size() / 2) return;
    _marks[count] = {first, nowNanoseconds()};
    for (UInt32 f = 0; f < frames; ++f) {
      for (UInt32 c = 0; c < 2; ++c) _samples[2 * (first + f) + c] = sample(format, buffers, f, c);
    }
    _renders.store(count + 1, std::memory_order_release);
  }

  // Once the device stopped.
  std::vector<std::int16_t> samples() const {
    const std::size_t frames = _renders.load(std::memory_order_acquire) * coreaudio::NullAudioOutput::kSliceFrames;
    return {_samples.begin(), _samples.begin() + static_cast<std::ptrdiff_t>(2 * frames)};
  }
  std::vector<Mark> marks() const {
    return {_marks.begin(), _marks.begin() + static_cast<std::ptrdiff_t>(_renders.load(std::memory_order_acquire))};
  }

 private:
  static std::int16_t sample(const coreaudio::PcmFormat& format, std::span<void* const> buffers, UInt32 frame,
                             UInt32 channel) {
    const std::size_t index = format.interleaved ? frame * format.channels + channel : frame;
    const void* buffer = buffers[format.interleaved ? 0 : channel];
    switch (format.sample) {
      case coreaudio::PcmFormat::Sample::Int16: return static_cast<const std::int16_t*>(buffer)[index];
      case coreaudio::PcmFormat::Sample::Int32: return static_cast<std::int16_t>(static_cast<const std::int32_t*>(buffer)[index] >> 16);
      case coreaudio::PcmFormat::Sample::Float32:
        return static_cast<std::int16_t>(std::lround(std::clamp(static_cast<const float*>(buffer)[index] * 32768.0f, -32768.0f, 32767.0f)));
    }
    return 0;
  }

  std::vector<std::int16_t> _samples;
  std::vector<Mark> _marks;
  std::atomic<std::size_t> _renders{0};
};

// Reads a receiver's output FIFO as it comes, on a thread of its own.
class FifoRecorder {
 public:
  explicit FifoRecorder(const std::string& path) : _fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
    if (_fd >= 0) _thread = std::thread([this] { run(); });
  }
  ~FifoRecorder() { stop(); }
  bool isOpen() const { return _fd >= 0; }
  void stop() {
    _stop = true;
    if (_thread.joinable()) _thread.join();
    if (_fd >= 0) ::close(_fd);
    _fd = -1;
  }
  // Once stopped.
  std::vector<std::int16_t> samples() const {
    std::vector<std::int16_t> values(_bytes.size() / 4 * 2);
    std::memcpy(values.data(), _bytes.data(), values.size() * 2);
    return values;
  }
  const std::vector<Mark>& marks() const { return _marks; }

 private:
  void run() {
    char chunk[65536];
    while (!_stop) {
      pollfd ready{_fd, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      const ssize_t n = ::read(_fd, chunk, sizeof chunk);
      const std::int64_t at = nowNanoseconds();
      if (n <= 0) {
        if (n == 0) std::this_thread::sleep_for(5ms);  // no writer yet, or between writers
        continue;
      }
      _marks.push_back({_bytes.size() / 4, at});
      _bytes.append(chunk, static_cast<std::size_t>(n));
    }
  }

  int _fd = -1;
  std::atomic<bool> _stop{false};
  std::string _bytes;
  std::vector<Mark> _marks;
  std::thread _thread;
};

// Where windows of the stream begin, by their first frames (the tone does not repeat within the run).
class StreamIndex {
 public:
  explicit StreamIndex(const std::vector<std::int16_t>& stream) : _stream(stream) {
    for (std::size_t f = 0; f + kMatchFrames <= frames(); ++f) _first.emplace(key(stream, f), f);
  }
  // The stream frame that `output` frame `at` and the ones after it equal, if any.
  std::optional<std::size_t> locate(const std::vector<std::int16_t>& output, std::size_t at) const {
    if (2 * (at + kMatchFrames) > output.size()) return std::nullopt;
    auto found = _first.find(key(output, at));
    if (found == _first.end()) return std::nullopt;
    if (std::memcmp(&_stream[2 * found->second], &output[2 * at], kMatchFrames * 4) != 0) return std::nullopt;
    return found->second;
  }

 private:
  std::size_t frames() const { return _stream.size() / 2; }
  static std::uint64_t key(const std::vector<std::int16_t>& samples, std::size_t frame) {
    std::uint64_t hash = 1469598103934665603ull;
    for (std::size_t i = 0; i < 32; ++i) {
      hash = (hash ^ static_cast<std::uint16_t>(samples[2 * frame + i])) * 1099511628211ull;
    }
    return hash;
  }
  const std::vector<std::int16_t>& _stream;
  std::unordered_map<std::uint64_t, std::size_t> _first;
};

// For each mark whose frames are found in the stream: when that output played stream frame 0, had
// it played the stream at the nominal rate (nanoseconds, one value per mark).
inline std::vector<double> streamOrigins(const StreamIndex& index, const std::vector<std::int16_t>& output,
                                  const std::vector<Mark>& marks, double lateBySeconds) {
  std::vector<double> origins;
  for (const Mark& mark : marks) {
    if (auto frame = index.locate(output, mark.frame)) {
      origins.push_back(static_cast<double>(mark.nanoseconds) + lateBySeconds * 1e9 - static_cast<double>(*frame) / kRate * 1e9);
    }
  }
  return origins;
}

inline double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

struct Figures {
  bool measured = false;
  double medianMs = 0, p5Ms = 0, p95Ms = 0;
  std::size_t localMarks = 0, receiverMarks = 0;
};

// Plays the tone for `duration` once the speaker streams. Run in an AvahiWorld, with the null device
// as the computer's output.
inline Figures measureSpeakerOffset(testing::AvahiWorld& world, std::chrono::milliseconds duration) {
  Figures figures;
  LocalOutputRecorder local;
  coreaudio::NullAudioOutput::setObserver(&local);
  ReceiverSettings settings;
  settings.outputToFifo = true;
  Receiver den = Receiver::start(world, "Den", 5000, 6101, settings);
  FifoRecorder heard(den.output);
  if (den.pid <= 0 || !heard.isOpen()) return figures;

  AudioDevice::initialize();
  auto controller = std::make_shared<AudioController>();
  controller->scanForDevices();
  auto runUntil = [](const std::function<bool()>& done, StreamRecorder* recorder, auto timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done() && Clock::now() < deadline) {
      foundation::RunLoop::main().runFor(20ms);
      if (recorder) recorder->take();
    }
    return done();
  };
  std::shared_ptr<AirPlayAudioDevice> speaker;  // the first found
  auto found = [&] {
    for (const auto& device : controller->deviceArray()) {
      if (auto airPlay = std::dynamic_pointer_cast<AirPlayAudioDevice>(device)) speaker = airPlay;
    }
    return speaker != nullptr;
  };
  if (!runUntil(found, nullptr, 30s)) return figures;
  speaker->setEnabled(true);
  speaker->setAudioVolume(100);
  TonePlayer tone(kOffsetTone);
  if (!tone.said("playing") || !runUntil([&] { return controller->isPlaying(); }, nullptr, 30s)) return figures;
  StreamRecorder recorder(controller->streamingAudioBuffer());
  if (!runUntil([&] { return speaker->connectionState() == AirPlayAudioDevice::kStreaming; }, &recorder, 30s)) {
    return figures;
  }
  runUntil([] { return false; }, &recorder, duration);
  tone.send("stop");
  tone.said("stopped");
  runUntil([&] { return !controller->isPlaying(); }, &recorder, 30s);
  heard.stop();
  coreaudio::NullAudioOutput::setObserver(nullptr);

  const StreamIndex index(recorder.samples());
  // The computer's output counts from the time the receiver plays: before the speaker connected,
  // the overall latency was shorter.
  std::vector<Mark> localMarks = local.marks();
  if (!heard.marks().empty()) {
    const std::int64_t from = heard.marks().front().nanoseconds;
    std::erase_if(localMarks, [from](const Mark& mark) { return mark.nanoseconds < from; });
  }
  const std::vector<double> localOrigins = streamOrigins(index, local.samples(), localMarks, 0);
  const std::vector<double> receiverOrigins =
      streamOrigins(index, heard.samples(), heard.marks(), kReceiverBufferSeconds);
  figures.localMarks = localOrigins.size();
  figures.receiverMarks = receiverOrigins.size();
  if (localOrigins.empty() || receiverOrigins.empty()) return figures;
  const double localOrigin = percentile(localOrigins, 0.5);
  std::vector<double> offsets;
  for (double origin : receiverOrigins) offsets.push_back((origin - localOrigin) / 1e6);
  figures.measured = true;
  figures.medianMs = percentile(offsets, 0.5);
  figures.p5Ms = percentile(offsets, 0.05);
  figures.p95Ms = percentile(offsets, 0.95);
  return figures;
}

}  // namespace quellora::test
