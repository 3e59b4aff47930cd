/*
 * Decodes image data once into a held bitmap and encodes it on request; failure shows as null or
 * empty data, without the codec's reason.
 */
#include "BitmapImageRep.h"

namespace appkit {

std::shared_ptr<BitmapImageRep> BitmapImageRep::imageRepWithData(const foundation::Data& bytes) {
  auto bitmap = Bitmap::decode(bytes);
  if (!bitmap) return nullptr;
  return std::make_shared<BitmapImageRep>(std::move(*bitmap));
}

foundation::Data BitmapImageRep::representationUsingType(Bitmap::FileType type, const Properties& properties) const {
  auto data = _bitmap.encode(type, properties.compressionFactor);
  return data ? *data : foundation::Data{};
}

}  // namespace appkit
