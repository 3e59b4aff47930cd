#include "ui/remote/RemoteImageCache.h"

#include <algorithm>

#include "appkit/Image.h"

namespace quellora {

std::shared_ptr<const foundation::Data> RemoteImageCache::TIFFRepresentation(const std::shared_ptr<appkit::Image>& image) {
  std::lock_guard lock(_mutex);
  const appkit::Bitmap* bitmap = &image->bitmap();
  auto found = std::find_if(_entries.begin(), _entries.end(),
                            [&](const Entry& entry) { return entry.image == image && entry.bitmap == bitmap; });
  Entry entry = found != _entries.end() ? *found : Entry{image, bitmap, std::make_shared<const foundation::Data>(image->TIFFRepresentation())};
  if (found != _entries.end()) _entries.erase(found);
  _entries.push_front(entry);
  if (_entries.size() > kEntryCount) _entries.pop_back();
  return entry.tiff;
}

}  // namespace quellora
