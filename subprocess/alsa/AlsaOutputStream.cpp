/*
 * Presents an ALSA playback PCM whose samples end up in an output unit. ALSA's calls configure the
 * unit and write into _ring; the unit's render callback reads from it. While there is nothing but
 * silence the unit rests and a monotonic clock consumes the ring in its place, so the writer sees
 * the same pace. _consumer tells which of the two reads, and it changes under _control. Positions
 * come from the running totals _writtenFrames and _consumedFrames, and a thread per stream watches
 * for the buffer running dry. Hardware parameters must be set before a start, and prepare resets
 * the totals.
 */
#include "subprocess/alsa/AlsaOutputStream.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "coreaudio/AudioComponent.h"

namespace quellora {
namespace {

// Two facts about the latest render share one atomic word: the low 16 bits hold its frame count,
// the bits above them its time in microseconds.
constexpr std::uint64_t kRenderFramesMask = 0xFFFF;
constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

// ALSA's formats that the unit takes as they are, and their stream descriptions.
struct SampleLayout {
  snd_pcm_format_t alsa;
  AudioFormatFlags flags;
  UInt32 bits;
};
constexpr SampleLayout kLayouts[] = {
    {SND_PCM_FORMAT_S16_LE, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked, 16},
    {SND_PCM_FORMAT_S32_LE, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked, 32},
    {SND_PCM_FORMAT_FLOAT_LE, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked, 32},
};
constexpr unsigned kMinChannels = 1;
constexpr unsigned kMaxChannels = 8;
constexpr unsigned kMinRate = 8000;
constexpr unsigned kMaxRate = 192000;
constexpr unsigned kMinPeriods = 2;
constexpr unsigned kMaxPeriods = 64;
constexpr unsigned kMinPeriodBytes = 64;
constexpr unsigned kMaxPeriodBytes = 1u << 20;
constexpr unsigned kMaxBufferBytes = 4u << 20;
// Pure silence for this long rests the unit. Chromium writes silence about 50 ms after its page
// pauses; a song's own digital silence is rarely this long.
constexpr std::int64_t kSilenceBeforeRestMilliseconds = 250;
// Bounds of the underrun watch's sleep: it wakes when the buffer could have run dry.
constexpr std::chrono::nanoseconds kShortestUnderrunWait = std::chrono::milliseconds(1);
constexpr std::chrono::nanoseconds kLongestUnderrunWait = std::chrono::milliseconds(250);

std::int64_t monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * kNanosecondsPerSecond + now.tv_nsec;
}

// Whole frames played in `nanoseconds` at `rate`, without overflow over days.
std::uint64_t framesIn(std::int64_t nanoseconds, unsigned rate) {
  // Time before the base counts as nothing played. This happens after restLocked, which sets the
  // base ahead to the end of the latest render.
  if (nanoseconds <= 0) {
    return 0;
  }
  // Seconds and rest are scaled apart: 1.5 s at 48000 gives 48000 + 24000 = 72000. A plain
  // nanoseconds * rate at 192000 would pass 64 bits after little more than a day, whereas rest *
  // rate stays below 2e14.
  const auto seconds = static_cast<std::uint64_t>(nanoseconds / kNanosecondsPerSecond);
  const auto rest = static_cast<std::uint64_t>(nanoseconds % kNanosecondsPerSecond);
  return seconds * rate + rest * rate / kNanosecondsPerSecond;
}

// Frames at the end of `count` frames that are all zero bytes.
std::size_t trailingSilentFrames(const std::byte* frames, std::size_t count, std::size_t bytesPerFrame) {
  std::size_t bytes = count * bytesPerFrame;
  while (bytes > 0 && frames[bytes - 1] == std::byte{0}) {
    --bytes;
  }
  // Rounds the sounding part up to whole frames, so a frame with one nonzero byte is not silent.
  // For 3 frames of 4 bytes whose last nonzero byte is at index 5, 6 bytes remain, (6 + 3) / 4 = 2
  // frames sound and 1 is silent.
  return count - (bytes + bytesPerFrame - 1) / bytesPerFrame;
}

// Streams still open, for the process's exit. Never freed: it is used from the exit path.
struct OpenStreams {
  std::mutex mutex;
  std::vector<AlsaOutputStream*> streams;
};
OpenStreams& openStreams() {
  static auto* open = new OpenStreams;
  return *open;
}

}  // namespace

const snd_pcm_ioplug_callback_t AlsaOutputStream::kCallbacks = [] {
  snd_pcm_ioplug_callback_t callbacks{};
  callbacks.start = ioStart;
  callbacks.stop = ioStop;
  callbacks.pointer = ioPointer;
  callbacks.transfer = ioTransfer;
  callbacks.close = ioClose;
  callbacks.hw_params = ioHwParams;
  callbacks.hw_free = ioHwFree;
  callbacks.sw_params = ioSwParams;
  callbacks.prepare = ioPrepare;
  callbacks.drain = ioDrain;
  callbacks.pause = ioPause;
  callbacks.poll_revents = ioPollRevents;
  callbacks.delay = ioDelay;
  return callbacks;
}();

// Ownership of the new stream moves during this call: until snd_pcm_ioplug_create succeeds a
// failure deletes it here; from then on closing the PCM does, through ioClose. The destructor
// copes with each stage, as it tests the thread, the unit and the timer before using them.
int AlsaOutputStream::open(snd_pcm_t** pcm, const char* name, snd_pcm_stream_t stream, int mode) {
  if (stream != SND_PCM_STREAM_PLAYBACK) {
    SNDERR("Quellora capture PCM %s plays only; it cannot record", name);
    return -EINVAL;
  }
  // A real device here would be opened through ALSA again, and so reach this plugin again.
  const char* output = std::getenv("QUELLORA_AUDIO_OUTPUT");
  if (output == nullptr || std::strcmp(output, "null") != 0) {
    SNDERR("Quellora capture PCM %s needs QUELLORA_AUDIO_OUTPUT=null in the environment", name);
    return -EINVAL;
  }

  auto* self = new AlsaOutputStream;
  self->_pollTimer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (self->_pollTimer < 0) {
    const int error = errno;
    SNDERR("Quellora capture PCM %s: no poll timer: %s", name, std::strerror(error));
    delete self;
    return -error;
  }
  if (!self->createUnit()) {
    SNDERR("Quellora capture PCM %s: the default output unit cannot be made", name);
    delete self;
    return -ENODEV;
  }

  snd_pcm_ioplug_t& io = self->_io;
  io.version = SND_PCM_IOPLUG_VERSION;
  io.name = "Quellora capture";
  // With BOUNDARY_WA, ioPointer counts up to ALSA's boundary and not to the buffer size, so a
  // whole buffer played between two calls is not mistaken for none.
  io.flags = SND_PCM_IOPLUG_FLAG_MONOTONIC | SND_PCM_IOPLUG_FLAG_BOUNDARY_WA;
  // A timer descriptor becomes readable, hence POLLIN on a playback PCM; ioPollRevents turns its
  // expiry into POLLOUT when there is room.
  io.poll_fd = self->_pollTimer;
  io.poll_events = POLLIN;
  io.mmap_rw = 0;
  io.callback = &kCallbacks;
  io.private_data = self;
  if (const int error = snd_pcm_ioplug_create(&io, name, stream, mode); error < 0) {
    delete self;
    return error;
  }

  static constexpr unsigned kAccess[] = {SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_ACCESS_MMAP_INTERLEAVED};
  unsigned formats[std::size(kLayouts)];
  std::transform(std::begin(kLayouts), std::end(kLayouts), formats,
                 [](const SampleLayout& layout) { return static_cast<unsigned>(layout.alsa); });
  int error = snd_pcm_ioplug_set_param_list(&io, SND_PCM_IOPLUG_HW_ACCESS, std::size(kAccess), kAccess);
  if (error >= 0) error = snd_pcm_ioplug_set_param_list(&io, SND_PCM_IOPLUG_HW_FORMAT, std::size(formats), formats);
  if (error >= 0) error = snd_pcm_ioplug_set_param_minmax(&io, SND_PCM_IOPLUG_HW_CHANNELS, kMinChannels, kMaxChannels);
  if (error >= 0) error = snd_pcm_ioplug_set_param_minmax(&io, SND_PCM_IOPLUG_HW_RATE, kMinRate, kMaxRate);
  if (error >= 0) error = snd_pcm_ioplug_set_param_minmax(&io, SND_PCM_IOPLUG_HW_PERIODS, kMinPeriods, kMaxPeriods);
  if (error >= 0) {
    error = snd_pcm_ioplug_set_param_minmax(&io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, kMinPeriodBytes, kMaxPeriodBytes);
  }
  if (error >= 0) {
    error = snd_pcm_ioplug_set_param_minmax(&io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, kMinPeriods * kMinPeriodBytes,
                                            kMaxBufferBytes);
  }
  if (error < 0) {
    snd_pcm_ioplug_delete(&io);  // closes, and so deletes `self`
    return error;
  }

  {
    OpenStreams& open = openStreams();
    std::lock_guard lock(open.mutex);
    open.streams.push_back(self);
  }
  self->_underrunWatch = std::thread([self] { self->watchForUnderrun(); });
  *pcm = io.pcm;
  return 0;
}

void AlsaOutputStream::stopAllForExit() {
  OpenStreams& open = openStreams();
  // Held across all the stops: ioClose takes the same mutex before it deletes, so no stream in the
  // list goes away meanwhile.
  std::lock_guard lock(open.mutex);
  for (AlsaOutputStream* stream : open.streams) {
    stream->stopConsuming();
  }
}

// The watch thread goes first, since it may stop the unit or set the timer. _closing changes under
// _control so that the wake-up cannot fall between the thread's test of it and its wait. The timer
// is closed last, because stopConsuming still disarms it.
AlsaOutputStream::~AlsaOutputStream() {
  if (_underrunWatch.joinable()) {
    {
      std::lock_guard lock(_control);
      _closing = true;
    }
    _watch.notify_all();
    _underrunWatch.join();
  }
  if (_unit != nullptr) {
    stopConsuming();
    // Through the C entry, so that whoever follows the unit sees it go.
    AudioUnitUninitialize(_unit);
    AudioComponentInstanceDispose(_unit);
  }
  if (_pollTimer >= 0) {
    ::close(_pollTimer);
  }
}

bool AlsaOutputStream::createUnit() {
  const AudioComponentDescription description{kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput,
                                              kAudioUnitManufacturer_Apple, 0, 0};
  AudioComponent component = AudioComponentFindNext(nullptr, &description);
  return component != nullptr && AudioComponentInstanceNew(component, &_unit) == noErr;
}

AlsaOutputStream& AlsaOutputStream::of(snd_pcm_ioplug_t* io) {
  return *static_cast<AlsaOutputStream*>(io->private_data);
}

// Turns ALSA's chosen parameters into the unit's format and the sizes derived from it. For 48000
// Hz, S16 and 2 channels a frame has 16 / 8 * 2 = 4 bytes, a buffer of 4800 frames asks for a ring
// of 19200 bytes, and 250 ms of silence are 12000 frames. If the unit refuses, _initialized stays
// false and a start answers -EBADFD.
int AlsaOutputStream::configureUnit() {
  const auto layout = std::find_if(std::begin(kLayouts), std::end(kLayouts),
                                   [&](const SampleLayout& candidate) { return candidate.alsa == _io.format; });
  if (layout == std::end(kLayouts) ||
      (_io.access != SND_PCM_ACCESS_RW_INTERLEAVED && _io.access != SND_PCM_ACCESS_MMAP_INTERLEAVED)) {
    SNDERR("Quellora capture PCM: format %s with access %s is not supported", snd_pcm_format_name(_io.format),
           snd_pcm_access_name(_io.access));
    return -EINVAL;
  }
  AudioStreamBasicDescription description{};
  description.mSampleRate = _io.rate;
  description.mFormatID = kAudioFormatLinearPCM;
  description.mFormatFlags = layout->flags;
  description.mBytesPerFrame = layout->bits / 8 * _io.channels;
  description.mBytesPerPacket = description.mBytesPerFrame;
  description.mFramesPerPacket = 1;
  description.mChannelsPerFrame = _io.channels;
  description.mBitsPerChannel = layout->bits;

  // The unit takes a new format only while uninitialized; whoever follows it learns the new one
  // and its render callback again.
  if (_initialized) {
    AudioUnitUninitialize(_unit);
    _initialized = false;
  }
  const AURenderCallbackStruct callback{render, this};
  OSStatus status = AudioUnitSetProperty(_unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0,
                                         &description, sizeof description);
  if (status == noErr) {
    status = AudioUnitSetProperty(_unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &callback,
                                  sizeof callback);
  }
  if (status == noErr) {
    status = AudioUnitInitialize(_unit);
  }
  if (status != noErr) {
    SNDERR("Quellora capture PCM: the output unit refused %u Hz, %u channels, %s (status %d)", _io.rate,
           _io.channels, snd_pcm_format_name(_io.format), static_cast<int>(status));
    return -EINVAL;
  }
  _initialized = true;
  _bytesPerFrame = description.mBytesPerFrame;
  _ring.resize(std::size_t{_io.buffer_size} * _bytesPerFrame);
  _availMin = _io.period_size;
  _silenceBeforeRest = std::uint64_t{_io.rate} * kSilenceBeforeRestMilliseconds / 1000;
  return 0;
}

// Chooses who empties the ring. If a consumer already runs it is left alone, which lets ioDrain
// call this without asking. If the unit fails to start, _consumer stays None.
int AlsaOutputStream::startConsuming() {
  std::lock_guard lock(_control);
  _underrun.store(false, std::memory_order_relaxed);
  if (_consumer.load(std::memory_order_relaxed) != Consumer::None) {
    return 0;
  }
  if (!_initialized) {
    return -EBADFD;
  }
  // A stream that has played nothing audible yet starts at its first sound, as after a rest:
  // Chromium opens and starts its PCM as soon as a page has a media element.
  const bool onlySilenceWaits = pendingFrames() <= _silentRun;
  // Silence alone waits when the frames not yet consumed all lie in the silent run at the end,
  // such as 4800 pending after 6000 silent. A short silence after earlier sound still goes to the
  // unit, so a brief gap does not rest it.
  if (onlySilenceWaits && (!_soundWritten || _silentRun >= _silenceBeforeRest)) {
    _clockBaseAt = monotonicNanoseconds();
    _clockBaseFrames = _consumedFrames.load(std::memory_order_relaxed);
    _consumer.store(Consumer::Clock, std::memory_order_release);
  } else {
    if (const OSStatus status = AudioOutputUnitStart(_unit); status != noErr) {
      SNDERR("Quellora capture PCM: the output unit does not start (status %d)", static_cast<int>(status));
      return -EIO;
    }
    _consumer.store(Consumer::Unit, std::memory_order_release);
  }
  armPollTimer(true);
  _watch.notify_all();
  return 0;
}

// Ends consuming but leaves the ring and the totals as they are, so a pause can resume where it
// stopped. It also ends a drain, even when no consumer runs.
void AlsaOutputStream::stopConsuming() {
  std::lock_guard lock(_control);
  _draining = false;
  const Consumer consumer = _consumer.load(std::memory_order_relaxed);
  if (consumer == Consumer::None) {
    return;
  }
  if (consumer == Consumer::Unit) {
    // On return the render callback has finished and will not run again.
    AudioOutputUnitStop(_unit);
  }
  _consumer.store(Consumer::None, std::memory_order_release);
  armPollTimer(false);
}

void AlsaOutputStream::restLocked() {
  // Stopped before the totals are read, so no render moves them while the clock's base is taken.
  // With 480 frames in flight at 48000 the base lies 10 ms ahead, and framesIn gives 0 until then.
  AudioOutputUnitStop(_unit);
  // The clock takes over where the latest render ends, so the pointer keeps an even pace.
  _clockBaseAt = monotonicNanoseconds() +
                 static_cast<std::int64_t>(framesInFlight()) * kNanosecondsPerSecond / static_cast<std::int64_t>(_io.rate);
  _clockBaseFrames = _consumedFrames.load(std::memory_order_relaxed);
  _consumer.store(Consumer::Clock, std::memory_order_release);
}

// On failure _consumer stays Clock, so the next audible block tries again.
void AlsaOutputStream::wakeLocked() {
  if (const OSStatus status = AudioOutputUnitStart(_unit); status != noErr) {
    // The clock goes on, so the writer is not disturbed; only the capture misses the sound.
    SNDERR("Quellora capture PCM: the output unit does not start again (status %d)", static_cast<int>(status));
    return;
  }
  _consumer.store(Consumer::Unit, std::memory_order_release);
}

// Moves the totals to where a device would be by now. From a base of 1000 frames, 10 ms at 48000
// make 1480 due; with 1300 written it stops at 1300, and the base becomes 1300 at this moment.
// Without the new base the idle time would count against later frames and discard them at once.
// The caller holds _control, so the clock and a unit do not read the ring together.
void AlsaOutputStream::advanceClockLocked() {
  if (_consumer.load(std::memory_order_relaxed) != Consumer::Clock) {
    return;
  }
  const std::int64_t now = monotonicNanoseconds();
  const std::uint64_t due = _clockBaseFrames + framesIn(now - _clockBaseAt, _io.rate);
  const std::uint64_t written = _writtenFrames.load(std::memory_order_acquire);
  const std::uint64_t consumed = _consumedFrames.load(std::memory_order_relaxed);
  const std::uint64_t reached = std::min(due, written);
  // The difference cannot wrap: the base was taken from the consumed total and monotonic time does
  // not run back, so reached is not below consumed.
  _ring.discard(static_cast<std::size_t>(reached - consumed) * _bytesPerFrame);
  _consumedFrames.store(reached, std::memory_order_release);
  if (due >= written) {
    // Ran dry, as a unit would: what comes later plays from when it comes.
    _clockBaseAt = now;
    _clockBaseFrames = written;
  }
}

void AlsaOutputStream::advanceClock() {
  if (_consumer.load(std::memory_order_acquire) == Consumer::Clock) {
    std::lock_guard lock(_control);
    advanceClockLocked();
  }
}

// Switches between unit and clock by what was just written. It runs after the block is in the ring
// and counted, since its comparison of pending frames with the silent run must include the block
// in both.
void AlsaOutputStream::followWrittenSound(const std::byte* frames, std::size_t count) {
  const std::size_t silent = trailingSilentFrames(frames, count, _bytesPerFrame);
  // A run of 1000 grows to 1480 with 480 silent frames, but restarts at 100 when a block with
  // sound ends in 100 silent ones. An empty block leaves it as it is.
  _silentRun = silent == count ? _silentRun + count : silent;
  _soundWritten = _soundWritten || silent < count;
  const Consumer consumer = _consumer.load(std::memory_order_acquire);
  if (silent < count && consumer == Consumer::Clock) {
    std::lock_guard lock(_control);
    if (_consumer.load(std::memory_order_relaxed) == Consumer::Clock) {
      wakeLocked();
    }
  } else if (consumer == Consumer::Unit && _silentRun >= _silenceBeforeRest) {
    std::lock_guard lock(_control);
    // Only once nothing audible waits to be played.
    if (_consumer.load(std::memory_order_relaxed) == Consumer::Unit && !_draining && pendingFrames() <= _silentRun) {
      restLocked();
    }
  }
}

void AlsaOutputStream::armPollTimer(bool armed) {
  // Half a period between wake-ups: a blocked writer learns of room soon after the render made it.
  std::int64_t interval = 0;
  if (armed && _io.rate > 0) {
    // 480 frames at 48000 last 10 ms and give 5 ms; 64 frames would give 0.67 ms and are raised to
    // 1 ms.
    interval = std::max<std::int64_t>(static_cast<std::int64_t>(_io.period_size) * kNanosecondsPerSecond /
                                          (2 * static_cast<std::int64_t>(_io.rate)),
                                      1'000'000);
  }
  const timespec every{static_cast<time_t>(interval / kNanosecondsPerSecond),
                       static_cast<long>(interval % kNanosecondsPerSecond)};
  const itimerspec timer{every, every};
  timerfd_settime(_pollTimer, 0, &timer, nullptr);
}

// Holds _control except while it waits. The condition is worked out anew after each wake-up, so
// early or spurious ones do no harm.
void AlsaOutputStream::watchForUnderrun() {
  std::unique_lock lock(_control);
  while (!_closing) {
    // Asleep until the moment the buffer could run dry: checking at a fixed short interval
    // would cost the audio process more than its own playing does.
    if (const auto wait = checkForUnderrunLocked()) {
      _watch.wait_for(lock, *wait);
    } else {
      _watch.wait(lock);
    }
  }
}

std::optional<std::chrono::nanoseconds> AlsaOutputStream::checkForUnderrunLocked() {
  const Consumer consumer = _consumer.load(std::memory_order_relaxed);
  if (consumer == Consumer::None || _draining || _io.buffer_size == 0 || _io.rate == 0) {
    return std::nullopt;  // until told that the PCM runs
  }
  const snd_pcm_uframes_t threshold = _stopThreshold.load(std::memory_order_relaxed);
  // 0 means that no threshold was given, as ioSwParams stores at least 1; then the buffer must be
  // wholly empty. With a buffer of 4800, a threshold of 4000 makes the underrun come at 800 frames
  // left, and one of 4800 at 0.
  const std::uint64_t stopRoom = threshold > 0 ? threshold : _io.buffer_size;
  if (stopRoom > _io.buffer_size) {
    return std::nullopt;  // a stop threshold beyond the buffer: it never underruns
  }
  // While the unit rests the totals stand still until someone advances them, and a writer that has
  // stopped calling will not.
  advanceClockLocked();
  const std::uint64_t pending = std::min<std::uint64_t>(pendingFrames(), _io.buffer_size);
  // The underrun comes once the room reaches the stop threshold and the device has played out.
  const std::uint64_t leftAtUnderrun = _io.buffer_size - stopRoom;
  const std::uint64_t inFlight = framesInFlight();
  if (pending <= leftAtUnderrun && inFlight == 0) {
    if (consumer == Consumer::Unit) {
      AudioOutputUnitStop(_unit);
    }
    _consumer.store(Consumer::None, std::memory_order_release);
    _underrun.store(true, std::memory_order_release);
    // One last wake-up: a writer waiting for room (starved while the clock ran out) learns of the
    // underrun, as from a device, instead of waiting on a timer that no longer fires.
    const itimerspec once{{0, 0}, {0, 1}};
    timerfd_settime(_pollTimer, 0, &once, nullptr);
    return std::nullopt;
  }
  // 960 pending with 0 left at the underrun and 480 in flight make 1440 frames, 30 ms at 48000.
  // Writes in the meantime need not wake the thread: it finds more frames pending and sleeps
  // again.
  const std::uint64_t framesToGo = (pending > leftAtUnderrun ? pending - leftAtUnderrun : 0) + inFlight;
  const auto wait = std::chrono::nanoseconds(static_cast<std::int64_t>(framesToGo) * kNanosecondsPerSecond /
                                             static_cast<std::int64_t>(_io.rate));
  return std::clamp<std::chrono::nanoseconds>(wait, kShortestUnderrunWait, kLongestUnderrunWait);
}

std::uint64_t AlsaOutputStream::pendingFrames() const {
  return _writtenFrames.load(std::memory_order_acquire) - _consumedFrames.load(std::memory_order_acquire);
}

// Estimates what the device has taken but not yet played, from the latest render alone. 4 ms after
// a render of 480 frames at 48000, 192 are played and 288 remain.
std::uint64_t AlsaOutputStream::framesInFlight() const {
  const std::uint64_t latest = _latestRender.load(std::memory_order_acquire);
  const std::uint64_t frames = latest & kRenderFramesMask;
  if (frames == 0 || _io.rate == 0) {
    return 0;
  }
  const std::int64_t renderedAt = static_cast<std::int64_t>(latest >> 16) * 1000;
  const std::int64_t elapsed = std::max<std::int64_t>(monotonicNanoseconds() - renderedAt, 0);
  const auto played = static_cast<std::uint64_t>(elapsed * static_cast<std::int64_t>(_io.rate) / kNanosecondsPerSecond);
  return played >= frames ? 0 : frames - played;
}

int AlsaOutputStream::ioStart(snd_pcm_ioplug_t* io) { return of(io).startConsuming(); }

int AlsaOutputStream::ioStop(snd_pcm_ioplug_t* io) {
  of(io).stopConsuming();
  return 0;
}

snd_pcm_sframes_t AlsaOutputStream::ioPointer(snd_pcm_ioplug_t* io) {
  AlsaOutputStream& self = of(io);
  if (self._underrun.load(std::memory_order_acquire)) {
    snd_pcm_ioplug_set_state(io, SND_PCM_STATE_XRUN);
    return -EPIPE;
  }
  self.advanceClock();
  const std::uint64_t consumed = self._consumedFrames.load(std::memory_order_acquire);
  return static_cast<snd_pcm_sframes_t>(self._boundary > 0 ? consumed % self._boundary : consumed);
}

snd_pcm_sframes_t AlsaOutputStream::ioTransfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                               snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
  AlsaOutputStream& self = of(io);
  // The clock consumes only what was written before: what comes now is the unit's to play.
  self.advanceClock();
  // Interleaved access is all that is offered, so the first area covers every channel. first and
  // step count bits: for S16 stereo, step 32 at offset 100 is 3200 / 8 = 400 bytes.
  const snd_pcm_channel_area_t& area = areas[0];
  const auto* source = static_cast<const std::byte*>(area.addr) + (area.first + area.step * offset) / 8;
  const std::size_t accepted = self._ring.write(source, std::size_t{size} * self._bytesPerFrame);
  const std::uint64_t frames = accepted / self._bytesPerFrame;
  self._writtenFrames.fetch_add(frames, std::memory_order_release);
  self.followWrittenSound(source, frames);
  return static_cast<snd_pcm_sframes_t>(frames);
}

int AlsaOutputStream::ioClose(snd_pcm_ioplug_t* io) {
  AlsaOutputStream* self = &of(io);
  {
    // Off the list before the delete, or stopAllForExit could reach a freed stream.
    OpenStreams& open = openStreams();
    std::lock_guard lock(open.mutex);
    std::erase(open.streams, self);
  }
  delete self;
  return 0;
}

int AlsaOutputStream::ioHwParams(snd_pcm_ioplug_t* io, snd_pcm_hw_params_t*) { return of(io).configureUnit(); }

int AlsaOutputStream::ioHwFree(snd_pcm_ioplug_t* io) {
  AlsaOutputStream& self = of(io);
  self.stopConsuming();
  if (self._initialized) {
    AudioUnitUninitialize(self._unit);
    self._initialized = false;
  }
  return 0;
}

int AlsaOutputStream::ioSwParams(snd_pcm_ioplug_t* io, snd_pcm_sw_params_t* params) {
  AlsaOutputStream& self = of(io);
  snd_pcm_uframes_t availMin = 0;
  if (snd_pcm_sw_params_get_avail_min(params, &availMin) == 0) {
    // With 0, ioPollRevents would report room even in a full buffer and the writer would spin.
    self._availMin = std::max<snd_pcm_uframes_t>(availMin, 1);
  }
  snd_pcm_uframes_t boundary = 0;
  if (snd_pcm_sw_params_get_boundary(params, &boundary) == 0) {
    self._boundary = boundary;
  }
  snd_pcm_uframes_t stopThreshold = 0;
  if (snd_pcm_sw_params_get_stop_threshold(params, &stopThreshold) == 0) {
    self._stopThreshold.store(std::max<snd_pcm_uframes_t>(stopThreshold, 1), std::memory_order_relaxed);
    self._watch.notify_all();
  }
  return 0;
}

int AlsaOutputStream::ioPrepare(snd_pcm_ioplug_t* io) {
  AlsaOutputStream& self = of(io);
  // ALSA may prepare a running PCM (to recover, or to restart it): its pointers go back to 0.
  self.stopConsuming();
  self._underrun.store(false, std::memory_order_relaxed);
  self._silentRun = 0;
  self._soundWritten = false;
  // The ring and the totals are reset together and after the stop: a reader still running would
  // move one without the other.
  self._ring.clear();
  self._writtenFrames.store(0, std::memory_order_relaxed);
  self._consumedFrames.store(0, std::memory_order_relaxed);
  self._latestRender.store(0, std::memory_order_relaxed);
  return 0;
}

int AlsaOutputStream::ioDrain(snd_pcm_ioplug_t* io) {
  AlsaOutputStream& self = of(io);
  self.advanceClock();
  if (self.pendingFrames() == 0 && self.framesInFlight() == 0) {
    return 0;
  }
  if (const int error = self.startConsuming(); error < 0) {
    return error;
  }
  {
    std::lock_guard lock(self._control);
    // Keeps the watch from taking the emptying buffer for an underrun, and the unit from resting;
    // it holds until stopConsuming.
    self._draining = true;
  }
  self._watch.notify_all();
  // Also in non-blocking mode, where alsa-lib would only call again until it is done. What is left
  // plays at the unit's rate; a unit that stops taking audio ends the wait.
  const std::int64_t deadline = monotonicNanoseconds() +
                                static_cast<std::int64_t>(self.pendingFrames()) * kNanosecondsPerSecond / io->rate +
                                kNanosecondsPerSecond;
  const timespec step{0, 2'000'000};
  // Ends normally once ring and device are both empty. 4800 frames at 48000 allow 0.1 s plus one
  // second of grace.
  while (self.pendingFrames() > 0 || self.framesInFlight() > 0) {
    if (monotonicNanoseconds() > deadline) {
      SNDERR("Quellora capture PCM: the output unit stopped taking audio while draining");
      return -EIO;
    }
    nanosleep(&step, nullptr);
    self.advanceClock();
  }
  return 0;
}

int AlsaOutputStream::ioPause(snd_pcm_ioplug_t* io, int enable) {
  AlsaOutputStream& self = of(io);
  if (enable) {
    self.stopConsuming();
    return 0;
  }
  return self.startConsuming();
}

int AlsaOutputStream::ioPollRevents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds,
                                    unsigned short* revents) {
  AlsaOutputStream& self = of(io);
  std::uint64_t expirations = 0;
  if (nfds > 0 && (pfd[0].revents & POLLIN) != 0) {
    // Reading resets the expiry count; an unread timer stays readable and each poll would return
    // at once. The descriptor is non-blocking, so a read without an expiry does not hang.
    [[maybe_unused]] const ssize_t got = ::read(self._pollTimer, &expirations, sizeof expirations);
  }
  switch (io->state) {
    case SND_PCM_STATE_PREPARED:
    case SND_PCM_STATE_RUNNING:
    case SND_PCM_STATE_DRAINING: {
      self.advanceClock();
      // With 4000 of 4800 frames pending the room is 800, too little for a minimum of 960, so the
      // writer sleeps on. The min keeps the difference from wrapping.
      const std::uint64_t room = io->buffer_size - std::min<std::uint64_t>(self.pendingFrames(), io->buffer_size);
      *revents = room >= self._availMin ? POLLOUT : 0;
      return 0;
    }
    case SND_PCM_STATE_PAUSED:
      *revents = 0;
      return 0;
    default:
      *revents = POLLOUT | POLLERR;
      return 0;
  }
}

int AlsaOutputStream::ioDelay(snd_pcm_ioplug_t* io, snd_pcm_sframes_t* delay) {
  AlsaOutputStream& self = of(io);
  self.advanceClock();
  *delay = static_cast<snd_pcm_sframes_t>(self.pendingFrames() + self.framesInFlight());
  return 0;
}

// Runs on the unit's thread and touches the ring and the atomics without taking _control;
// stopConsuming holds that lock while it waits for the last render, so taking it here would
// deadlock.
OSStatus AlsaOutputStream::render(void* refCon, AudioUnitRenderActionFlags* ioActionFlags,
                                  const AudioTimeStamp* inTimeStamp, UInt32, UInt32 inNumberFrames,
                                  AudioBufferList* ioData) {
  auto& self = *static_cast<AlsaOutputStream*>(refCon);
  if (ioData == nullptr || ioData->mNumberBuffers < 1 || ioData->mBuffers[0].mData == nullptr) {
    return kAudio_ParamError;
  }
  AudioBuffer& buffer = ioData->mBuffers[0];
  const std::size_t wanted = std::size_t{inNumberFrames} * self._bytesPerFrame;
  const std::size_t got = self._ring.read(buffer.mData, wanted);
  // A short read is filled up with zeros. These are not counted as consumed, since the writer
  // never wrote them.
  std::memset(static_cast<std::byte*>(buffer.mData) + got, 0, wanted - got);
  buffer.mDataByteSize = static_cast<UInt32>(wanted);

  const std::uint64_t frames = got / self._bytesPerFrame;
  self._consumedFrames.fetch_add(frames, std::memory_order_release);
  const std::uint64_t renderedAt =
      inTimeStamp != nullptr && (inTimeStamp->mFlags & kAudioTimeStampHostTimeValid) != 0 ? inTimeStamp->mHostTime : 0;
  // The count is capped at 65535, as more would spill into the time bits. A render that got
  // nothing stores 0 frames, so nothing is in flight and an underrun can be declared.
  self._latestRender.store(((renderedAt / 1000) << 16) | std::min(frames, kRenderFramesMask),
                           std::memory_order_release);
  if (frames == 0) {
    *ioActionFlags |= kAudioUnitRenderAction_OutputIsSilence;
  }
  return noErr;
}

}  // namespace quellora
