#pragma once
// The speakers' family. Speakers are not found yet: the family lists no devices.

#include "audio/AudioSubsystem.h"

namespace quellora {

class AirPlayAudioSubsystem : public AudioSubsystem {
 public:
  using AudioSubsystem::AudioSubsystem;
};

}  // namespace quellora
