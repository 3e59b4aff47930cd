/*
 * Lets one thread attach and detach capture rings while another reads them, with no lock between
 * the two. A new source is filled in completely and then published by storing its pointer in a
 * slot; removal empties the slot, waits for running reads to finish and only then frees. The
 * source count belongs to the attaching thread, and a read does not touch it.
 */
#include "audio/AudioDataSource.h"

#include <cstring>
#include <thread>

#include "app/Logging.h"

namespace quellora {

namespace {

constexpr int kNoticeLevel = 5;

// The slot is already empty: waits until no read that might have loaded it is still running.
void retire(AudioDataSourceStruct* dataSource, AudioSourceStruct* source) {
  while (dataSource->readsInProgress.load() != 0) std::this_thread::yield();
  SharedBufferFree(source->ring);
  delete source;
}

void detach(AudioDataSourceStruct* dataSource, int slot) {
  // The slot must be empty before the wait starts, or a later read could pick up the pointer after
  // the count had reached zero.
  AudioSourceStruct* source = dataSource->sources[slot].exchange(nullptr);
  retire(dataSource, source);
  dataSource->sourceCount -= 1;
}

}  // namespace

AudioDataSourceStruct* AudioDataSourceCreate(const AudioStreamBasicDescription& format) {
  // Value-initialisation leaves the slots null and the counters zero, which attaching and reading
  // rely on.
  auto* dataSource = new AudioDataSourceStruct{};
  dataSource->format = format;
  return dataSource;
}

void AudioDataSourceFree(AudioDataSourceStruct* dataSource) {
  if (!dataSource) return;
  // This waits only for reads already running. No new read may start from here on, since the
  // record itself goes next.
  AudioDataSourceRemoveAll(dataSource);
  delete dataSource;
}

void AudioDataSourceRemoveAll(AudioDataSourceStruct* dataSource) {
  for (int slot = 0; slot < kAudioDataSourceMaxSources; ++slot) {
    if (dataSource->sources[slot].load()) detach(dataSource, slot);
  }
  dataSource->sourceCount = 0;
}

const AudioStreamBasicDescription* AudioDataSourceGetFormat(const AudioDataSourceStruct* dataSource) {
  return &dataSource->format;
}

std::int64_t AudioDataSourceAddBuffer(AudioDataSourceStruct* dataSource, IOSurfaceID surfaceId) {
  for (const auto& slot : dataSource->sources) {
    const AudioSourceStruct* source = slot.load();
    if (source && source->surfaceId == surfaceId) return dataSource->sourceCount;
  }
  SharedBufferStruct* ring = SharedBufferOpen(surfaceId);
  if (!ring) {
    LogMessage(kNoticeLevel, "[Receiver] Error: Failed to create shared buffer object");
    return dataSource->sourceCount;
  }
  auto* source = new AudioSourceStruct{surfaceId, ring, SharedBufferGetStart(ring)};
  for (auto& slot : dataSource->sources) {
    if (slot.load()) continue;
    slot.store(source);
    dataSource->sourceCount += 1;
    return dataSource->sourceCount;
  }
  LogMessage(kNoticeLevel, "[Receiver] Error: Max number of audio sources reached!");
  // No slot ever held this source, so no read can see it and it is freed without waiting.
  SharedBufferFree(ring);
  delete source;
  return dataSource->sourceCount;
}

std::int64_t AudioDataSourceRemoveBuffer(AudioDataSourceStruct* dataSource, IOSurfaceID surfaceId) {
  for (int slot = 0; slot < kAudioDataSourceMaxSources; ++slot) {
    const AudioSourceStruct* source = dataSource->sources[slot].load();
    if (source && source->surfaceId == surfaceId) {
      detach(dataSource, slot);
      break;
    }
  }
  return dataSource->sourceCount;
}

bool AudioDataSourceRead(AudioDataSourceStruct* dataSource, void* destination, std::uint32_t n) {
  // Sequentially consistent with the detacher's exchange and wait: either this read sees the slot
  // empty, or the detacher sees this read in progress.
  dataSource->readsInProgress.fetch_add(1);
  bool delivered = false;
  for (auto& slot : dataSource->sources) {
    AudioSourceStruct* source = slot.load();
    if (!source) continue;
    // If A is dry while B and C hold data, B fills the buffer and C only moves its position, so C
    // is in step should B run dry. Positions are plain integers because, once attached, only the
    // reading thread moves them.
    if (!delivered) {
      delivered = SharedBufferRead(source->ring, &source->readPosition, destination, n);
    } else {
      SharedBufferSkip(source->ring, &source->readPosition, n);
    }
  }
  dataSource->readsInProgress.fetch_sub(1);
  if (!delivered) std::memset(destination, 0, n);
  return delivered;
}

}  // namespace quellora
