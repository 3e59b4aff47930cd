// What a speaker writes on its RTSP connection: answers collected from the stream in the pieces it
// arrives in, classified, their digest challenge read and answered, and logged.
#include <cstddef>
#include <cstdint>

#include "audio/AirPlayRTSP.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quellora::AirPlayRTSP;
  // The first byte splits the input into two reads, as a speaker's answer may come.
  const std::size_t split = size == 0 ? 0 : data[0] % size;
  foundation::Data received(data, data + split);
  for (int read = 0; read < 2; ++read) {
    if (auto length = AirPlayRTSP::completeAnswerLength(received)) {
      foundation::Data answer(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(*length));
      if (auto text = AirPlayRTSP::utf8Text(answer)) {
        if (AirPlayRTSP::classify(*text) == AirPlayRTSP::AnswerClass::Unauthorized) {
          auto realm = AirPlayRTSP::challengeValue(*text, "realm");
          auto nonce = AirPlayRTSP::challengeValue(*text, "nonce");
          (void)AirPlayRTSP::digestResponse("ANNOUNCE", "rtsp://127.0.0.1/1", realm.value_or(""), nonce.value_or(""),
                                            "password", size % 2 == 0);
        }
        (void)AirPlayRTSP::status(*text);
      }
      (void)AirPlayRTSP::logText(answer);
    }
    received.insert(received.end(), data + split, data + size);
  }
  return 0;
}
