#pragma once
// One RTP audio datagram of the AirPlay stream: a 12-byte header (version 2, payload type 96,
// sequence, timestamp, synchronisation source) and one Apple Lossless packet. The sender fills the
// same packets again and again from a ring, and asks for an encrypted copy for speakers that want
// one: AES-128-CBC over the payload's whole 16-byte blocks, the IV reset for every packet, the rest
// of the payload and the header in clear. The class also holds the stream's key set, which comes
// with the build's configuration (audio/AirPlayStreamKey.conf).
//
// Made on the main thread; prepared and encrypted on one thread at a time.

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/Object.h"
#include "foundation/Value.h"

namespace quellora {

class AirPlayPacket : public foundation::Object {
 public:
  static constexpr std::size_t kHeaderSize = 12;
  // A new packet's datagram: the header and a PCM block's worth of payload.
  static constexpr std::size_t kInitialSize = kHeaderSize + 1408;
  // Room kept for the largest payload the encoder gives (its whole output area), so that no
  // prepare allocates.
  static constexpr std::size_t kCapacity = kHeaderSize + 2816;

  // The header filled in: 0x80, 0x60, sequence and timestamp 0, the synchronisation source.
  explicit AirPlayPacket(std::uint32_t clientIdentifier);

  // Makes the datagram the header and `length` payload bytes, with sequence and RTP time written
  // into it, and drops the encrypted copy. Allocates nothing for payloads up to the capacity.
  void prepareDataLengthSequenceTime(const void* bytes, std::uint64_t length, std::uint16_t sequence,
                                     std::uint32_t time);
  // The encrypted copy of the datagram, made on the first call after a prepare and the same
  // buffer on every later one. A failure is logged and the copy kept as the cipher left it.
  const foundation::Data& encryptedData();

  const foundation::Data& data() const { return _data; }
  void setData(foundation::Data data) { _data = std::move(data); }
  std::uint16_t sequence() const { return _sequence; }
  std::uint32_t clientIdentifier() const { return _clientIdentifier; }
  // Also rewrites the synchronisation source in the datagram, which carries it.
  void setClientIdentifier(std::uint32_t clientIdentifier);
  const std::optional<foundation::Data>& encrypted() const { return _encrypted; }
  void setEncrypted(std::optional<foundation::Data> encrypted) { _encrypted = std::move(encrypted); }

  // The stream's key set, base64 without padding: the AES key (16 bytes), the IV (16 bytes) and the
  // key wrapped with the RSA public key that AirPlay receivers hold the private key of (256 bytes).
  static const std::string& aesKey();
  static const std::string& aesIV();
  static const std::string& aesKeyEncrypted();
  // Decodes the key and IV once for the process; every packet does it on first use.
  static void initialize();

 private:
  std::uint16_t _sequence = 0;
  std::uint32_t _clientIdentifier;
  foundation::Data _data;
  std::optional<foundation::Data> _encrypted;
};

}  // namespace quellora
