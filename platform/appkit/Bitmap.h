#pragma once
// A decoded picture: 8-bit RGBA pixels, unpremultiplied, rows top to bottom. Decoding and
// encoding go through gdk-pixbuf's codecs (PNG, JPEG, GIF, ICO, ICNS, TIFF, BMP in; PNG, TIFF,
// JPEG out).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Value.h"

namespace appkit {

class Bitmap {
 public:
  enum class FileType { Png, Tiff, Jpeg };

  Bitmap() = default;
  Bitmap(int width, int height);  // transparent black

  // None (with the codec's reason) when the bytes are no picture a codec reads.
  static std::optional<Bitmap> decode(const foundation::Data& bytes, std::string* error = nullptr);
  // `quality` 0..1 for JPEG (1.0: best); JPEG has no alpha, so pixels are laid on white first.
  std::optional<foundation::Data> encode(FileType type, double quality = 1.0, std::string* error = nullptr) const;

  int width() const { return _width; }
  int height() const { return _height; }
  bool isEmpty() const { return _width == 0 || _height == 0; }
  const std::uint8_t* pixel(int x, int y) const { return &_pixels[(static_cast<size_t>(y) * _width + x) * 4]; }
  std::uint8_t* pixel(int x, int y) { return &_pixels[(static_cast<size_t>(y) * _width + x) * 4]; }
  std::vector<std::uint8_t>& pixels() { return _pixels; }
  const std::vector<std::uint8_t>& pixels() const { return _pixels; }

  // A copy resampled to the given pixel size (bilinear).
  Bitmap scaled(int width, int height) const;

 private:
  int _width = 0;
  int _height = 0;
  std::vector<std::uint8_t> _pixels;
};

}  // namespace appkit
