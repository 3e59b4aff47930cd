#pragma once
// Up to four capture rings of the capturing processes behind one read: the local output's render
// callback pulls the page's audio without knowing which process plays it.
//
// Attach, detach, remove-all and free run on one thread (the main thread) while another thread (the
// render thread) reads: a detached ring is freed only once no read that could still see it runs.
// Read allocates nothing, takes no lock and makes no system call.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "audio/SharedBuffer.h"
#include "coreaudio/CoreAudioTypes.h"

namespace quellora {

constexpr int kAudioDataSourceMaxSources = 4;

// One attached ring and this reader's own position in it.
struct AudioSourceStruct {
  IOSurfaceID surfaceId;
  SharedBufferStruct* ring;  // opened by id, not owner
  std::uint32_t readPosition;
};

struct AudioDataSourceStruct {
  AudioStreamBasicDescription format;  // first, so the record's address is the format's
  std::int64_t sourceCount;
  std::atomic<AudioSourceStruct*> sources[kAudioDataSourceMaxSources];  // empty slots are null
  std::atomic<std::uint32_t> readsInProgress;
};

AudioDataSourceStruct* AudioDataSourceCreate(const AudioStreamBasicDescription& format);
// Detaches everything, then frees the record.
void AudioDataSourceFree(AudioDataSourceStruct* dataSource);
void AudioDataSourceRemoveAll(AudioDataSourceStruct* dataSource);
const AudioStreamBasicDescription* AudioDataSourceGetFormat(const AudioDataSourceStruct* dataSource);
// Attaches the ring with that id in the first empty slot, reading from its start mark; an id that
// is attached already changes nothing. Returns the count of attached rings after the call.
std::int64_t AudioDataSourceAddBuffer(AudioDataSourceStruct* dataSource, IOSurfaceID surfaceId);
// Detaches the first ring with that id; returns the count after the call.
std::int64_t AudioDataSourceRemoveBuffer(AudioDataSourceStruct* dataSource, IOSurfaceID surfaceId);
// Fills n bytes from the first source, in slot order, that holds more than n bytes; every later
// source skips n bytes to keep pace. False, with the n bytes zeroed, when none could deliver.
bool AudioDataSourceRead(AudioDataSourceStruct* dataSource, void* destination, std::uint32_t n);

}  // namespace quellora
