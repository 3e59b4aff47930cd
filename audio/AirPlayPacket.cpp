/*
 * Builds RTP audio datagrams in place and makes an encrypted copy only when one is asked for.
 * Preparing a packet rewrites its sequence, time and payload and drops the old copy; the next
 * encryptedData() call duplicates the clear datagram and encrypts the duplicate, so both forms
 * stay available. The key and IV are decoded into file-wide buffers that the per-thread cipher
 * contexts read, which is why initialize() has to run before any encryption.
 */
#include "audio/AirPlayPacket.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstring>

#include "app/Logging.h"
#include "app/ZVExtensions.h"
#include "audio/AirPlayStreamKey.h"

namespace quellora {
namespace {

constexpr std::size_t kBlockSize = 16;

// The key and IV bytes, decoded once and kept for the process.
foundation::Data gKeyBytes;
foundation::Data gIVBytes;

// Writes the low `bytes` bytes of the value, highest first: sequence 39564 (0x9A8C) in two bytes
// gives 0x9A, then 0x8C.
void putBigEndian(std::uint8_t* at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    at[i] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
  }
}

// OpenSSL's reason for the last failure, or -1 when it gave none.
int failureCode() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  return code != 0 ? ERR_GET_REASON(code) : -1;
}

// One cipher context a thread, keyed on first use; every packet then only resets the IV, which
// starts a fresh chain without allocating.
class StreamCipher {
 public:
  ~StreamCipher() { EVP_CIPHER_CTX_free(_context); }

  // 0, or the failure's code.
  int encryptInPlace(std::uint8_t* bytes, std::size_t length) {
    // AES-128 reads 16 bytes through each pointer, whatever the buffers hold, so a key or IV of
    // another length is refused here.
    if (gKeyBytes.size() != kBlockSize || gIVBytes.size() != kBlockSize) {
      return -1;
    }
    if (_context == nullptr) {
      _context = EVP_CIPHER_CTX_new();
      // Padding is turned off because the final step would otherwise write an extra 16-byte block
      // after the whole ones; the length must therefore be a multiple of 16.
      if (_context == nullptr || EVP_EncryptInit_ex(_context, EVP_aes_128_cbc(), nullptr, gKeyBytes.data(), nullptr) != 1 ||
          EVP_CIPHER_CTX_set_padding(_context, 0) != 1) {
        EVP_CIPHER_CTX_free(_context);
        _context = nullptr;
        return failureCode();
      }
    }
    int written = 0;
    int finished = 0;
    if (EVP_EncryptInit_ex(_context, nullptr, nullptr, nullptr, gIVBytes.data()) != 1 ||
        EVP_EncryptUpdate(_context, bytes, &written, bytes, static_cast<int>(length)) != 1 ||
        EVP_EncryptFinal_ex(_context, bytes + written, &finished) != 1) {
      return failureCode();
    }
    return 0;
  }

 private:
  EVP_CIPHER_CTX* _context = nullptr;
};

}  // namespace

AirPlayPacket::AirPlayPacket(std::uint32_t clientIdentifier)
    : _clientIdentifier(clientIdentifier) {
  initialize();
  _data.reserve(kCapacity);
  _data.assign(kInitialSize, 0);
  _data[0] = 0x80;
  _data[1] = 0x60;
  putBigEndian(_data.data() + 8, clientIdentifier, 4);
}

void AirPlayPacket::setClientIdentifier(std::uint32_t clientIdentifier) {
  _clientIdentifier = clientIdentifier;
  // setData() can leave a datagram too short to hold this field.
  if (_data.size() >= kHeaderSize) {
    putBigEndian(_data.data() + 8, clientIdentifier, 4);
  }
}

void AirPlayPacket::prepareDataLengthSequenceTime(const void* bytes, std::uint64_t length, std::uint16_t sequence,
                                                  std::uint32_t time) {
  _sequence = sequence;
  _data.resize(kHeaderSize + length);
  // A copy kept from the packet's previous use would make encryptedData() return the old audio.
  _encrypted.reset();
  putBigEndian(_data.data() + 2, sequence, 2);
  putBigEndian(_data.data() + 4, time, 4);
  if (length > 0) {
    std::memcpy(_data.data() + kHeaderSize, bytes, length);
  }
}

const foundation::Data& AirPlayPacket::encryptedData() {
  if (_encrypted) {
    return *_encrypted;
  }
  initialize();
  foundation::Data& copy = _encrypted.emplace(_data);
  const std::size_t payload = copy.size() > kHeaderSize ? copy.size() - kHeaderSize : 0;
  // A 1000-byte payload holds 62 whole blocks, so 992 bytes are encrypted and the last 8 stay
  // clear; under 16 bytes the cipher is not used.
  const std::size_t whole = payload / kBlockSize * kBlockSize;
  if (whole > 0) {
    thread_local StreamCipher cipher;
    const int status = cipher.encryptInPlace(copy.data() + kHeaderSize, whole);
    if (status != 0) {
      LogMessage(5, "Encryption failed with code %d", status);
    }
  }
  return copy;
}

const std::string& AirPlayPacket::aesKey() {
  static const std::string key = kAirPlayStreamAesKey;
  return key;
}

const std::string& AirPlayPacket::aesIV() {
  static const std::string iv = kAirPlayStreamAesIV;
  return iv;
}

const std::string& AirPlayPacket::aesKeyEncrypted() {
  static const std::string wrapped = kAirPlayStreamAesKeyEncrypted;
  return wrapped;
}

void AirPlayPacket::initialize() {
  foundation::initializeClass<AirPlayPacket>([] {
    gKeyBytes = dataFromBase64String(aesKey());
    gIVBytes = dataFromBase64String(aesIV());
  });
}

}  // namespace quellora
