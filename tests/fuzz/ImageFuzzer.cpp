// Image bytes from pages and the network (artwork, icons): decoded, then encoded as the remote
// control sends them.
#include <cstddef>
#include <cstdint>

#include "appkit/Image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto image = appkit::Image::imageWithData(foundation::Data(data, data + size))) {
    (void)image->size();
    (void)image->TIFFRepresentation();
  }
  return 0;
}
