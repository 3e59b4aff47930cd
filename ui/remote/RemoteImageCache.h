#pragma once
// The TIFF form of the images last sent to remote-control clients, so that the service's icon and
// a song's artwork are encoded once and every client is sent the same bytes.

#include <deque>
#include <memory>
#include <mutex>

#include "foundation/Value.h"

namespace appkit {
class Bitmap;
class Image;
}  // namespace appkit

namespace quellora {

class RemoteImageCache {
 public:
  // The image's TIFF bytes; empty when it cannot be encoded.
  std::shared_ptr<const foundation::Data> TIFFRepresentation(const std::shared_ptr<appkit::Image>& image);

 private:
  // The service's icon and the current song's artwork.
  static constexpr std::size_t kEntryCount = 2;

  struct Entry {
    std::shared_ptr<appkit::Image> image;  // kept, so that no other image takes its address
    const appkit::Bitmap* bitmap = nullptr;
    std::shared_ptr<const foundation::Data> tiff;
  };

  std::mutex _mutex;
  std::deque<Entry> _entries;  // the most recently used first
};

}  // namespace quellora
