// A capturing process for the router's tests: the capture installed, then a tone played through a
// Core Audio stand-in unit (on the null device) until "stop" arrives on standard input; exits when
// standard input closes. Arguments: frequency in Hz, amplitude (16-bit). Says "playing" once its
// unit runs and "stopped" once it has stopped.

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <thread>

#include "audio/Transmitter.h"
#include "coreaudio/AudioUnit.h"
#include "foundation/DispatchQueue.h"
#include "foundation/RunLoop.h"

namespace {

struct Tone {
  double frequency;
  double amplitude;
  std::uint64_t frame = 0;
};

OSStatus renderTone(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                    AudioBufferList* data) {
  auto& tone = *static_cast<Tone*>(refCon);
  auto* samples = static_cast<std::int16_t*>(data->mBuffers[0].mData);
  for (UInt32 i = 0; i < frames; ++i, ++tone.frame) {
    const auto sample = static_cast<std::int16_t>(
        std::lround(tone.amplitude * std::sin(2 * std::numbers::pi * tone.frequency * double(tone.frame) / 44100.0)));
    samples[2 * i] = samples[2 * i + 1] = sample;
  }
  return noErr;
}

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  Tone tone{std::atof(argv[1]), std::atof(argv[2])};
  quellora::TransmitterInstall();

  const AudioComponentDescription description{kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput,
                                              kAudioUnitManufacturer_Apple, 0, 0};
  AudioUnit unit = nullptr;
  if (AudioComponentInstanceNew(AudioComponentFindNext(nullptr, &description), &unit) != noErr) return 1;
  const AudioStreamBasicDescription format{
      44100.0, kAudioFormatLinearPCM, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked, 4, 1, 4, 2, 16, 0};
  const AURenderCallbackStruct callback{renderTone, &tone};
  if (AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &format, sizeof format) !=
          noErr ||
      AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &callback,
                           sizeof callback) != noErr ||
      AudioUnitInitialize(unit) != noErr || AudioOutputUnitStart(unit) != noErr) {
    return 1;
  }
  say("playing");

  std::thread([unit] {
    std::string line;
    char c;
    while (read(STDIN_FILENO, &c, 1) == 1) {
      if (c != '\n') {
        line += c;
        continue;
      }
      if (line == "stop") {
        foundation::DispatchQueue::main().async([unit] {
          AudioOutputUnitStop(unit);
          say("stopped");
        });
      }
      line.clear();
    }
    foundation::RunLoop::main().stop();
  }).detach();
  foundation::RunLoop::main().run();

  AudioComponentInstanceDispose(unit);
  quellora::TransmitterUninstall();
  return 0;
}
