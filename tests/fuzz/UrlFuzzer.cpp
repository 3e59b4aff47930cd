// URL text from pages, settings and servers: parsed, resolved and extended.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/Url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const auto base = foundation::Url::fromString("https://music.example.com/a/b/c?d#e");
  if (auto url = foundation::Url::fromString(text)) {
    (void)url->resolve("../favicon.ico?x#y");
    (void)url->appendingPathComponent("Quellora Helper.app");
    (void)url->filePath();
  }
  // Runs whether or not the text parsed above: a text that is no URL by itself may still be a
  // relative reference, so it is resolved against the fixed base and also appended to its path.
  if (base) {
    if (auto resolved = base->resolve(text)) (void)resolved->absoluteString();
    (void)base->appendingPathComponent(text);
  }
  return 0;
}
