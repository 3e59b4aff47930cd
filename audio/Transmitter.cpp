#include "audio/Transmitter.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "audio/SharedBuffer.h"
#include "audio/TransmitterRecord.h"
#include "foundation/DispatchQueue.h"
#include "foundation/DistributedNotificationCenter.h"
#include "foundation/SystemLog.h"
#include "override/OverrideFunction.h"

namespace quellora {

struct TransmitterOutputBuffer {
  static constexpr UInt32 kFrames = 2048;
  static constexpr UInt32 kBytesPerFrame = 4;
  AudioBufferList list{};
  std::array<std::byte, kFrames * kBytesPerFrame> data{};
};

namespace {

constexpr std::size_t kTableSize = 48;
constexpr std::uint32_t kCaptureRingCapacity = 529200;  // 3 seconds of the stream format
constexpr Float64 kStreamSampleRate = 44100.0;
const OSStatus kNoMoreData = coreaudio::fourCharCode("okay");

using SetPropertyFunction = OSStatus (*)(AudioUnit, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, const void*,
                                         UInt32);
using UnitFunction = OSStatus (*)(AudioUnit);

// Control-path state: the hooks run on whatever threads call the replaced functions, so they
// take this lock. The render path never does; it reads only the active unit and its own record.
std::mutex gMutex;
std::array<TransmitterRecord*, kTableSize> gTable{};
std::int64_t gRunningCount = 0;
// Bumped whenever the running count falls to 0, so that only the check armed by the last stop
// announces it, exactly once.
std::uint64_t gIdleGeneration = 0;
// Between a Start announcement and its Stop: a unit that starts again within the second after
// the last stop keeps the process playing without a second Start.
bool gAnnouncedPlaying = false;
bool gInstalled = false;

std::atomic<TransmitterRecord*> gActiveUnit{nullptr};
std::atomic<SharedBufferStruct*> gCaptureRing{nullptr};
// Renders between taking the capture ring and their last write to it: the ring is freed only
// once none is (sequentially consistent with the uninstaller's exchange and wait).
std::atomic<std::uint32_t> gRingWritesInProgress{0};

// Re-entry pointers: the replaced functions' own code.
SetPropertyFunction gSetProperty = nullptr;
UnitFunction gStart = nullptr;
UnitFunction gStop = nullptr;
UnitFunction gUninitialize = nullptr;

AudioStreamBasicDescription streamFormat() {
  AudioStreamBasicDescription format{};
  format.mSampleRate = kStreamSampleRate;
  format.mFormatID = kAudioFormatLinearPCM;
  format.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
  format.mBytesPerPacket = 4;
  format.mFramesPerPacket = 1;
  format.mBytesPerFrame = 4;
  format.mChannelsPerFrame = 2;
  format.mBitsPerChannel = 16;
  return format;
}

bool isOwnNickname(CFStringRef nickname) {
  static const CFStringRef kOwnNickname =
      CFStringCreateWithCString(kCFAllocatorDefault, "Quellora", kCFStringEncodingUTF8);
  return nickname != nullptr && CFEqual(nickname, kOwnNickname);
}

// The record of `unit` in the table, whatever its state; gMutex held.
TransmitterRecord** findSlot(AudioUnit unit) {
  for (auto& slot : gTable) {
    if (slot != nullptr && slot->unit == unit) {
      return &slot;
    }
  }
  return nullptr;
}

void adoptUnitState(TransmitterRecord& record);

// TransmitterForUnit with gMutex held.
TransmitterRecord* recordForUnit(AudioUnit unit) {
  if (TransmitterRecord** slot = findSlot(unit)) {
    return (*slot)->passThrough.load(std::memory_order_relaxed) ? nullptr : *slot;
  }
  CFStringRef nickname = nullptr;
  UInt32 size = sizeof(nickname);
  if (AudioUnitGetProperty(unit, kAudioUnitProperty_NickName, kAudioUnitScope_Global, 0, &nickname, &size) != noErr) {
    foundation::PlainLog("[Transmitter] Failed to get the audio unit nickname!");
    return nullptr;
  }
  const bool own = isOwnNickname(nickname);
  CFRelease(nickname);
  if (own) {
    return nullptr;
  }
  const auto empty = std::find(gTable.begin(), gTable.end(), nullptr);
  if (empty == gTable.end()) {
    foundation::PlainLog("[Transmitter] Too many active audio transmitters!");
    return nullptr;
  }
  *empty = new TransmitterRecord;
  (*empty)->unit = unit;
  adoptUnitState(**empty);
  return *empty;
}

void TransmitterPostNotification(const char* name) {
  SharedBufferStruct* ring = gCaptureRing.load(std::memory_order_acquire);
  const std::string object = foundation::format("%d", ring != nullptr ? SharedBufferGetId(ring) : 0u);
  foundation::DistributedNotificationCenter::defaultCenter().post(name, object);
}

void TransmitterPostStopIfIdle(std::uint64_t generation) {
  std::lock_guard lock(gMutex);
  if (gRunningCount == 0 && generation == gIdleGeneration) {
    gAnnouncedPlaying = false;
    TransmitterPostNotification(kTransmitterStopNotification);
  }
}

// A followed unit's start; gMutex held.
void countStart(TransmitterRecord& record) {
  if (record.started) {
    return;
  }
  record.started = true;
  if (gRunningCount++ == 0) {
    if (SharedBufferStruct* ring = gCaptureRing.load(std::memory_order_acquire)) {
      SharedBufferMarkStart(ring);
    }
    if (!gAnnouncedPlaying) {
      gAnnouncedPlaying = true;
      TransmitterPostNotification(kTransmitterStartNotification);
    }
  }
}

// A followed unit's stop (or its uninitialize while started); gMutex held.
void countStop(TransmitterRecord& record) {
  if (!record.started) {
    return;
  }
  record.started = false;
  if (--gRunningCount == 0) {
    const std::uint64_t generation = ++gIdleGeneration;
    foundation::DispatchQueue::main().after(std::chrono::seconds(1),
                                            [generation] { TransmitterPostStopIfIdle(generation); });
  }
}

void disposeConversion(TransmitterRecord& record) {
  if (record.converter != nullptr) {
    AudioConverterDispose(record.converter);
    record.converter = nullptr;
  }
  delete record.outputBuffer;
  record.outputBuffer = nullptr;
}

// Gives the unit its owner's callback back; false when the unit refuses (it is running).
bool restoreOwnerCallback(TransmitterRecord& record) {
  if (!record.callbackSubstituted) {
    return true;
  }
  if (gSetProperty(record.unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0,
                   &record.ownerRenderCallback, sizeof(AURenderCallbackStruct)) != noErr) {
    return false;
  }
  record.callbackSubstituted = false;
  return true;
}

// Removes the record from the table and frees it; the unit no longer renders through it.
void discard(TransmitterRecord** slot) {
  TransmitterRecord* record = *slot;
  *slot = nullptr;
  TransmitterRecord* expected = record;
  gActiveUnit.compare_exchange_strong(expected, nullptr);
  disposeConversion(*record);
  delete record;
}

// The unit turned out to be the application's own output: undo all that following it did.
void release(TransmitterRecord** slot) {
  TransmitterRecord& record = **slot;
  if (record.started) {
    AudioUnitSetParameter(record.unit, kHALOutputParam_Volume, kAudioUnitScope_Output, 0, record.volumeBeforeMute, 0);
    countStop(record);
  }
  TransmitterRecord* expected = &record;
  gActiveUnit.compare_exchange_strong(expected, nullptr);
  if (restoreOwnerCallback(record)) {
    discard(slot);
  } else {
    record.passThrough.store(true, std::memory_order_release);
  }
}

void useStreamFormat(TransmitterRecord& record, const AudioStreamBasicDescription& format) {
  record.sourceSampleRate = format.mSampleRate;
  record.loggedConversionFailure = noErr;
  disposeConversion(record);
  const AudioStreamBasicDescription destination = streamFormat();
  const OSStatus status = AudioConverterNew(&format, &destination, &record.converter);
  if (status != noErr) {
    foundation::PlainLog("[Transmitter] Failed to create audio converter (%d)", status);
    record.converter = nullptr;
  }
  record.outputBuffer = new TransmitterOutputBuffer;
  record.outputBuffer->list.mNumberBuffers = 1;
  record.outputBuffer->list.mBuffers[0] =
      AudioBuffer{2, static_cast<UInt32>(record.outputBuffer->data.size()), record.outputBuffer->data.data()};
}

// Gives the unit the substitute in place of `owner`; gMutex held.
OSStatus substituteRenderCallback(TransmitterRecord& record, AudioUnitScope scope, AudioUnitElement element,
                                  const AURenderCallbackStruct& owner) {
  record.substituteRenderCallback = AURenderCallbackStruct{TransmitterRenderCallback, &record};
  const OSStatus status = gSetProperty(record.unit, kAudioUnitProperty_SetRenderCallback, scope, element,
                                       &record.substituteRenderCallback, sizeof(AURenderCallbackStruct));
  // Only a unit that took the callback is not rendering, so the owner's pair can change now.
  if (status == noErr) {
    record.ownerRenderCallback = owner;
    record.callbackSubstituted = true;
  }
  return status;
}

// A unit seen again after its uninitialize keeps the format and render callback its owner gave
// it before: the new record takes them from the unit, so that it is captured as it was.
void adoptUnitState(TransmitterRecord& record) {
  AudioStreamBasicDescription format{};
  UInt32 size = sizeof(format);
  if (AudioUnitGetProperty(record.unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &format, &size) ==
          noErr &&
      size == sizeof(format)) {
    useStreamFormat(record, format);
  }
  AURenderCallbackStruct callback{};
  size = sizeof(callback);
  if (AudioUnitGetProperty(record.unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &callback,
                           &size) == noErr &&
      size == sizeof(callback) && callback.inputProc != nullptr && callback.inputProc != TransmitterRenderCallback) {
    substituteRenderCallback(record, kAudioUnitScope_Input, 0, callback);
  }
}

OSStatus TransmitterSetPropertyHook(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope,
                                    AudioUnitElement element, const void* data, UInt32 dataSize) {
  // The nickname is looked at before anything else: a unit that is about to be named "Quellora"
  // must not get a record from this very call.
  if (property == kAudioUnitProperty_NickName && data != nullptr && dataSize == sizeof(CFStringRef) &&
      isOwnNickname(*static_cast<const CFStringRef*>(data))) {
    const OSStatus status = gSetProperty(unit, property, scope, element, data, dataSize);
    if (status == noErr) {
      std::lock_guard lock(gMutex);
      if (TransmitterRecord** slot = findSlot(unit)) {
        release(slot);
      }
    }
    return status;
  }

  std::unique_lock lock(gMutex);
  TransmitterRecord* record = recordForUnit(unit);
  if (record != nullptr && property == kAudioUnitProperty_SetRenderCallback && data != nullptr &&
      dataSize >= sizeof(AURenderCallbackStruct)) {
    return substituteRenderCallback(*record, scope, element, *static_cast<const AURenderCallbackStruct*>(data));
  }
  if (record != nullptr && property == kAudioUnitProperty_StreamFormat && data != nullptr &&
      dataSize >= sizeof(AudioStreamBasicDescription)) {
    // The unit decides first: a format it refuses is not the one it renders, and one it accepts
    // means it is not rendering while the converter is replaced.
    const OSStatus status = gSetProperty(unit, property, scope, element, data, dataSize);
    if (status == noErr) {
      useStreamFormat(*record, *static_cast<const AudioStreamBasicDescription*>(data));
    }
    return status;
  }
  lock.unlock();
  return gSetProperty(unit, property, scope, element, data, dataSize);
}

OSStatus TransmitterStartHook(AudioUnit unit) {
  {
    std::lock_guard lock(gMutex);
    if (TransmitterRecord* record = recordForUnit(unit)) {
      if (!record->started) {
        AudioUnitGetParameter(unit, kHALOutputParam_Volume, kAudioUnitScope_Output, 0, &record->volumeBeforeMute);
      }
      AudioUnitSetParameter(unit, kHALOutputParam_Volume, kAudioUnitScope_Output, 0, 0.0f, 0);
      countStart(*record);
    }
  }
  return gStart(unit);
}

OSStatus TransmitterStopHook(AudioUnit unit) {
  {
    std::lock_guard lock(gMutex);
    if (TransmitterRecord* record = recordForUnit(unit)) {
      countStop(*record);
    }
  }
  return gStop(unit);
}

OSStatus TransmitterUninitializeHook(AudioUnit unit) {
  {
    // Made on first sight like every other call; it is discarded below.
    std::lock_guard lock(gMutex);
    recordForUnit(unit);
  }
  // The unit stops rendering first, so that its record is not in use when it goes.
  const OSStatus status = gUninitialize(unit);
  std::lock_guard lock(gMutex);
  if (TransmitterRecord** slot = findSlot(unit)) {
    countStop(**slot);
    restoreOwnerCallback(**slot);
    discard(slot);
  }
  return status;
}

bool isAudible(const AudioBufferList* list) {
  if (list == nullptr || list->mNumberBuffers == 0 || list->mBuffers[0].mData == nullptr) {
    return false;
  }
  const AudioBuffer& buffer = list->mBuffers[0];
  const auto* words = static_cast<const unsigned char*>(buffer.mData);
  for (UInt32 i = 0; i < buffer.mDataByteSize / 4; ++i) {
    std::uint32_t word;
    std::memcpy(&word, words + 4 * i, 4);
    if (word != 0) {
      return true;
    }
  }
  return false;
}

void logConversionFailure(TransmitterRecord& record, OSStatus status) {
  // From the real-time thread: once per unit and kind of failure, not at every render.
  if (status == record.loggedConversionFailure) {
    return;
  }
  record.loggedConversionFailure = status;
  CFStringRef text = UTCreateStringForOSType(static_cast<OSType>(status));
  const char* characters = CFStringGetCStringPtr(text, kCFStringEncodingUTF8);
  foundation::PlainLog("[Transmitter] Audio conversion failed: %d %@", status,
                       std::string(characters != nullptr ? characters : ""));
  CFRelease(text);
}

// Converts the pending render into the output buffer and writes it to the ring, in as many fills
// as the buffer's 2048 frames need.
void convertAndWrite(TransmitterRecord& record, UInt32 frames, SharedBufferStruct* ring) {
  AudioBuffer& output = record.outputBuffer->list.mBuffers[0];
  // Twice the expected count, so that the converter can hand out all it makes of this render.
  const auto wanted = static_cast<UInt32>(2 * (frames / record.sourceSampleRate * kStreamSampleRate));
  UInt32 requested = std::min(wanted, TransmitterOutputBuffer::kFrames);
  while (true) {
    output.mDataByteSize = requested * TransmitterOutputBuffer::kBytesPerFrame;
    UInt32 produced = requested;
    const OSStatus status = AudioConverterFillComplexBuffer(record.converter, TransmitterConverterInput, &record,
                                                            &produced, &record.outputBuffer->list, nullptr);
    if (status != noErr && status != kNoMoreData) {
      logConversionFailure(record, status);
      return;
    }
    if (ring != nullptr) {
      SharedBufferWrite(ring, output.mData, std::uint64_t{produced} * TransmitterOutputBuffer::kBytesPerFrame);
    }
    if (produced < requested || requested == 0) {
      return;
    }
    // The buffer filled up and may have left part of this render in the converter: collect it.
    requested = TransmitterOutputBuffer::kFrames;
  }
}

}  // namespace

TransmitterRecord* TransmitterForUnit(AudioUnit unit) {
  std::lock_guard lock(gMutex);
  return recordForUnit(unit);
}

OSStatus TransmitterRenderCallback(void* refCon, AudioUnitRenderActionFlags* ioActionFlags,
                                   const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber, UInt32 inNumberFrames,
                                   AudioBufferList* ioData) {
  auto& record = *static_cast<TransmitterRecord*>(refCon);
  const AURenderCallbackStruct& owner = record.ownerRenderCallback;
  if (record.passThrough.load(std::memory_order_acquire)) {
    return owner.inputProc == nullptr ? noErr
                                      : owner.inputProc(owner.inputProcRefCon, ioActionFlags, inTimeStamp, inBusNumber,
                                                        inNumberFrames, ioData);
  }
  if (owner.inputProc == nullptr) {
    // No owner's procedure: the unit renders silence.
    for (UInt32 i = 0; ioData != nullptr && i < ioData->mNumberBuffers; ++i) {
      if (ioData->mBuffers[i].mData != nullptr) {
        std::memset(ioData->mBuffers[i].mData, 0, ioData->mBuffers[i].mDataByteSize);
      }
    }
  } else {
    const OSStatus status =
        owner.inputProc(owner.inputProcRefCon, ioActionFlags, inTimeStamp, inBusNumber, inNumberFrames, ioData);
    if (status != noErr) {
      foundation::PlainLog("[Transmitter] Error in audio render callback");
      return status;
    }
  }

  TransmitterRecord* active = gActiveUnit.load(std::memory_order_acquire);
  bool audible = false;
  if (active == nullptr || active == &record) {
    audible = isAudible(ioData);
  }
  // Two units that turn audible at the same moment: one wins.
  if (audible && active == nullptr && gActiveUnit.compare_exchange_strong(active, &record)) {
    active = &record;
  }
  if (active == &record) {
    if (record.converter != nullptr && record.outputBuffer != nullptr) {
      record.pendingBufferList = ioData;
      record.pendingFrameCount = inNumberFrames;
      gRingWritesInProgress.fetch_add(1);
      convertAndWrite(record, inNumberFrames, gCaptureRing.load());
      gRingWritesInProgress.fetch_sub(1);
    }
    if (!audible) {
      gActiveUnit.compare_exchange_strong(active, nullptr);
    }
  }
  *ioActionFlags |= kAudioUnitRenderAction_OutputIsSilence;
  return noErr;
}

OSStatus TransmitterConverterInput(AudioConverterRef, UInt32* ioNumberDataPackets, AudioBufferList* ioData,
                                   AudioStreamPacketDescription**, void* inUserData) {
  auto& record = *static_cast<TransmitterRecord*>(inUserData);
  if (record.pendingFrameCount == 0) {
    *ioNumberDataPackets = 0;
    return kNoMoreData;
  }
  *ioNumberDataPackets = record.pendingFrameCount;
  record.pendingFrameCount = 0;
  const AudioBufferList& pending = *record.pendingBufferList;
  for (UInt32 i = 0; i < ioData->mNumberBuffers && i < pending.mNumberBuffers; ++i) {
    ioData->mBuffers[i] = pending.mBuffers[i];
  }
  return noErr;
}

void TransmitterInstall() {
  std::lock_guard lock(gMutex);
  // Patching twice would send each replacement's re-entry into itself; and the units followed
  // since the first call render through their records, which must stay.
  if (!gInstalled) {
    gInstalled = true;
    for (auto& slot : gTable) {
      slot = nullptr;
    }
    gActiveUnit.store(nullptr);
    gRunningCount = 0;
    gAnnouncedPlaying = false;
    bool installed = true;
    installed &= override::OverrideFunction(reinterpret_cast<void*>(&AudioUnitSetProperty),
                                            reinterpret_cast<const void*>(&TransmitterSetPropertyHook),
                                            reinterpret_cast<void**>(&gSetProperty)) == override::kOverrideSuccess;
    installed &= override::OverrideFunction(reinterpret_cast<void*>(&AudioOutputUnitStart),
                                            reinterpret_cast<const void*>(&TransmitterStartHook),
                                            reinterpret_cast<void**>(&gStart)) == override::kOverrideSuccess;
    installed &= override::OverrideFunction(reinterpret_cast<void*>(&AudioOutputUnitStop),
                                            reinterpret_cast<const void*>(&TransmitterStopHook),
                                            reinterpret_cast<void**>(&gStop)) == override::kOverrideSuccess;
    installed &= override::OverrideFunction(reinterpret_cast<void*>(&AudioUnitUninitialize),
                                            reinterpret_cast<const void*>(&TransmitterUninitializeHook),
                                            reinterpret_cast<void**>(&gUninitialize)) == override::kOverrideSuccess;
    if (!installed) {
      foundation::PlainLog("[Transmitter] Failed to install audio function overrides!");
    }
  }
  if (gCaptureRing.load() == nullptr) {
    gCaptureRing.store(SharedBufferCreate(kCaptureRingCapacity, 0));
  }
}

void TransmitterUninstall() {
  std::lock_guard lock(gMutex);
  SharedBufferStruct* ring = gCaptureRing.exchange(nullptr);
  // A render that took the ring before the exchange may still be writing to it.
  while (gRingWritesInProgress.load() != 0) {
    std::this_thread::yield();
  }
  SharedBufferFree(ring);
}

}  // namespace quellora
