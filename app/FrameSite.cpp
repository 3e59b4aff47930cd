#include "app/FrameSite.h"

#include <arpa/inet.h>
#include <libpsl.h>

#include "foundation/StringReading.h"

namespace quellora {
namespace {

// The system's list when it has one, else the library's own; kept for the life of the process.
const psl_ctx_t* publicSuffixes() {
  static const psl_ctx_t* const suffixes = psl_latest(nullptr);
  return suffixes;
}

bool isAddressLiteral(const std::string& host) {
  unsigned char address[16];
  std::string bare = host.size() > 2 && host.front() == '[' && host.back() == ']' ? host.substr(1, host.size() - 2) : host;
  return ::inet_pton(AF_INET, bare.c_str(), address) == 1 || ::inet_pton(AF_INET6, bare.c_str(), address) == 1;
}

}  // namespace

std::optional<std::string> siteOfURL(const foundation::Url& url) {
  std::string host = foundation::lowercaseString(url.host());
  if (host.empty()) return std::nullopt;
  const char* registrable = nullptr;
  if (!isAddressLiteral(host) && publicSuffixes()) registrable = psl_registrable_domain(publicSuffixes(), host.c_str());
  return foundation::lowercaseString(url.scheme()) + "://" + (registrable ? std::string(registrable) : host);
}

}  // namespace quellora
