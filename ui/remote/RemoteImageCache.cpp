#include "ui/remote/RemoteImageCache.h"

#include <algorithm>

#include "appkit/Image.h"

namespace quellora {

std::shared_ptr<const foundation::Data> RemoteImageCache::TIFFRepresentation(const std::shared_ptr<appkit::Image>& image) {
  std::lock_guard lock(_mutex);
  const appkit::Bitmap* bitmap = &image->bitmap();
  Entry entry{image, bitmap, nullptr};
  auto found = std::find_if(_entries.begin(), _entries.end(),
                            [&](const Entry& each) { return each.image == image && each.bitmap == bitmap; });
  if (found != _entries.end()) {
    entry.tiff = found->tiff;
    _entries.erase(found);
  } else {
    entry.tiff = std::make_shared<const foundation::Data>(image->TIFFRepresentation());
  }
  _entries.push_front(entry);
  if (_entries.size() > kEntryCount) _entries.pop_back();
  return entry.tiff;
}

}  // namespace quellora
