// The stored wrapped key against the receiver's own private key: the key that the installed
// shairport-sync carries in its program.

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "StreamKeyBytes.h"
#include "audio/AirPlayPacket.h"

namespace quellora {
namespace {

using testing::base64Bytes;

std::filesystem::path onPath(const std::string& name) {
  std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
  for (std::string folder; std::getline(path, folder, ':');) {
    const auto candidate = std::filesystem::path(folder) / name;
    if (std::filesystem::exists(candidate)) return candidate;
  }
  return {};
}

// The PEM block of the receiver's private key in its program, or empty.
std::string receiverPrivateKey() {
  const auto program = onPath("shairport-sync");
  if (program.empty()) return {};
  std::ifstream file(program, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::string begin = "-----BEGIN RSA PRIVATE KEY-----";
  const std::string end = "-----END RSA PRIVATE KEY-----";
  const auto from = bytes.find(begin);
  const auto to = from == std::string::npos ? from : bytes.find(end, from);
  if (to == std::string::npos) return {};
  return bytes.substr(from, to + end.size() - from) + "\n";
}

TEST(AirPlayStreamKeyTest, TheReceiverUnwrapsTheStoredKeyToTheStreamKey) {
  const std::string pem = receiverPrivateKey();
  if (pem.empty()) GTEST_SKIP() << "no shairport-sync with its key on PATH";
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(key, nullptr);

  const auto wrapped = base64Bytes(AirPlayPacket::aesKeyEncrypted());
  ASSERT_EQ(wrapped.size(), 256u);
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
  ASSERT_EQ(EVP_PKEY_decrypt_init(context), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_OAEP_PADDING), 1);
  std::vector<std::uint8_t> unwrapped(256);
  std::size_t length = unwrapped.size();
  EXPECT_EQ(EVP_PKEY_decrypt(context, unwrapped.data(), &length, wrapped.data(), wrapped.size()), 1);
  unwrapped.resize(length);
  EVP_PKEY_CTX_free(context);
  EVP_PKEY_free(key);
  EXPECT_EQ(unwrapped, base64Bytes(AirPlayPacket::aesKey()));
}

}  // namespace
}  // namespace quellora
