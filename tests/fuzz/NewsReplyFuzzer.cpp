// The news service's reply to "first" and "new": status and body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/Url.h"
#include "ui/NewsController.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static const auto url = foundation::Url::fromString("http://127.0.0.1/news/?op=new");
  // Two bytes, low one first, pick a status from 100 to 599: 100 and 0 give 200. The rest becomes
  // the body, which may be empty, so only inputs under two bytes are turned away above.
  foundation::UrlResponse response{*url, 100 + (data[0] | data[1] << 8) % 500, {}, foundation::Data(data + 2, data + size)};
  std::string warning;
  if (auto identifier = quellora::NewsController::_identifierFromResponse("new", response, &warning)) {
    (void)quellora::NewsController::_newsServerURLWithValue(*identifier);
  }
  return 0;
}
