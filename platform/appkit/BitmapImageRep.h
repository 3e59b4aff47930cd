#pragma once
// One bitmap representation of a picture, for turning image data into another file type.

#include <memory>

#include "Bitmap.h"

namespace appkit {

class BitmapImageRep {
 public:
  struct Properties {
    double compressionFactor = 1.0;  // JPEG quality, 0..1
  };

  explicit BitmapImageRep(Bitmap bitmap) : _bitmap(std::move(bitmap)) {}

  // Nullptr when the data holds no readable picture.
  static std::shared_ptr<BitmapImageRep> imageRepWithData(const foundation::Data& bytes);

  // The picture encoded as `type`; empty when it cannot be encoded.
  foundation::Data representationUsingType(Bitmap::FileType type, const Properties& properties) const;
  foundation::Data representationUsingType(Bitmap::FileType type) const { return representationUsingType(type, Properties()); }

  int pixelsWide() const { return _bitmap.width(); }
  int pixelsHigh() const { return _bitmap.height(); }
  const Bitmap& bitmap() const { return _bitmap; }

 private:
  Bitmap _bitmap;
};

}  // namespace appkit
