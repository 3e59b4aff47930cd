// What a speaker sends to the sender's UDP ports: timing requests (answered) and resend requests
// (their sequence read); any length, any bytes.
#include <cstddef>
#include <cstdint>

#include "audio/AirPlayAudioSubsystem.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quellora::AirPlayAudioSubsystem;
  const foundation::Data datagram(data, data + size);
  if (auto reply = AirPlayAudioSubsystem::timingReply(datagram, 1, 2)) (void)reply->size();
  if (auto sequence = AirPlayAudioSubsystem::resendSequence(datagram)) (void)*sequence;
  return 0;
}
