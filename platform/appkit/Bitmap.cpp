/*
 * Converts between encoded image files and packed RGBA rows through gdk-pixbuf. Decoding pushes
 * the bytes through a loader, which refuses oversized pictures as soon as their size is known, and
 * copies the result into a Bitmap. ICNS data the loader cannot read gets a second pass over its
 * embedded PNG entries. Encoding and scaling wrap a pixel vector in a pixbuf that only borrows it,
 * so the vector has to outlive the pixbuf.
 */
#include "Bitmap.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace appkit {

namespace {

struct PixbufUnref {
  void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, PixbufUnref>;

struct LoaderUnref {
  void operator()(GdkPixbufLoader* loader) const { g_object_unref(loader); }
};

// Consumes the GError: its text is copied out before it is freed. A null one yields the fallback.
void takeError(GError* gerror, std::string* error, const char* fallback) {
  if (error) *error = gerror && gerror->message ? gerror->message : fallback;
  if (gerror) g_error_free(gerror);
}

Bitmap fromPixbuf(GdkPixbuf* source) {
  // Either branch yields a reference that PixbufPtr may release; the extra ref leaves the caller's
  // own intact.
  PixbufPtr rgba(gdk_pixbuf_get_has_alpha(source) ? GDK_PIXBUF(g_object_ref(source))
                                                  : gdk_pixbuf_add_alpha(source, FALSE, 0, 0, 0));
  const int width = gdk_pixbuf_get_width(rgba.get());
  const int height = gdk_pixbuf_get_height(rgba.get());
  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const guint8* data = gdk_pixbuf_read_pixels(rgba.get());
  Bitmap bitmap(width, height);
  // Copied row by row because the pixbuf's stride may exceed width * 4, while Bitmap rows have no
  // padding.
  for (int y = 0; y < height; ++y) std::memcpy(bitmap.pixel(0, y), data + static_cast<size_t>(y) * stride, width * 4);
  return bitmap;
}

std::optional<Bitmap> decodeWithLoader(const foundation::Data& bytes, std::string* error);

// gdk-pixbuf's ICNS reader knows only some entry types; the PNG entries it skips (128 and
// retina sizes among them) are read here, the largest first.
std::optional<Bitmap> decodeIcnsPngEntries(const foundation::Data& bytes) {
  auto readBigEndian = [&](size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) | (std::uint32_t{bytes[at + 2]} << 8) |
           std::uint32_t{bytes[at + 3]};
  };
  static const std::uint8_t kPngMagic[] = {0x89, 'P', 'N', 'G'};
  std::optional<Bitmap> best;
  // The length in the header may claim more than was received, so the smaller of the two bounds
  // the walk. The caller must pass at least 8 bytes.
  const size_t end = std::min<size_t>(bytes.size(), readBigEndian(4));
  for (size_t at = 8; at + 8 <= end;) {
    const std::uint32_t length = readBigEndian(at + 4);
    // An entry's length counts its own 8-byte header: one at 8 with length 100 has its payload at
    // 16 to 107, and the next entry starts at 108. A length of 0 would otherwise loop forever.
    if (length < 8 || at + length > end) break;
    if (length > 12 && std::equal(std::begin(kPngMagic), std::end(kPngMagic), bytes.begin() + at + 8)) {
      auto entry = decodeWithLoader(foundation::Data(bytes.begin() + at + 8, bytes.begin() + at + length), nullptr);
      // An entry that fails to decode is skipped, and among equal widths the first one stays.
      if (entry && (!best || entry->width() > best->width())) best = std::move(entry);
    }
    at += length;
  }
  return best;
}

}  // namespace

// Negative sizes become 0. The pixel count reads the members set just before it, so they must stay
// declared in this order; the cast keeps 30000 x 30000 x 4 from overflowing an int.
Bitmap::Bitmap(int width, int height)
    : _width(std::max(0, width)), _height(std::max(0, height)), _pixels(static_cast<size_t>(_width) * _height * 4, 0) {}

std::optional<Bitmap> Bitmap::decode(const foundation::Data& bytes, std::string* error) {
  if (bytes.empty()) {
    if (error) *error = "no data";
    return std::nullopt;
  }
  auto bitmap = decodeWithLoader(bytes, error);
  if (!bitmap && bytes.size() > 8 && std::equal(bytes.begin(), bytes.begin() + 4, "icns")) {
    bitmap = decodeIcnsPngEntries(bytes);
  }
  return bitmap;
}

namespace {

// Larger images are refused before their pixels are allocated: a few bytes of header from a page
// or a speaker could otherwise ask for gigabytes.
constexpr std::int64_t kMaximumPixels = 50'000'000;

void refuseHugeSize(GdkPixbufLoader* loader, int width, int height, gpointer tooLarge) {
  // Multiplied in 64 bits, as 50,000 x 50,000 does not fit an int. 10,000 x 5,000 is exactly the
  // limit and passes.
  if (static_cast<std::int64_t>(width) * height <= kMaximumPixels) return;
  *static_cast<bool*>(tooLarge) = true;
  gdk_pixbuf_loader_set_size(loader, 0, 0);  // a zero size stops the reader
}

std::optional<Bitmap> decodeWithLoader(const foundation::Data& bytes, std::string* error) {
  std::unique_ptr<GdkPixbufLoader, LoaderUnref> loader(gdk_pixbuf_loader_new());
  bool tooLarge = false;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(refuseHugeSize), &tooLarge);
  GError* gerror = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &gerror);
  // The loader must be closed before its release even after a failed write. No error is collected
  // here, since gerror already holds the write's.
  if (!written) gdk_pixbuf_loader_close(loader.get(), nullptr);
  const bool closed = written && gdk_pixbuf_loader_close(loader.get(), &gerror);
  // Tested before the general failure, so that the caller gets this reason and not the codec's
  // complaint about the stopped load.
  if (tooLarge) {
    if (gerror) g_error_free(gerror);
    if (error) *error = "image too large";
    return std::nullopt;
  }
  if (!closed) {
    takeError(gerror, error, written ? "truncated image data" : "unreadable image data");
    return std::nullopt;
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (!pixbuf) {
    if (error) *error = "unreadable image data";
    return std::nullopt;
  }
  // Copies the pixels while the loader, and with it the pixbuf, is still alive.
  return fromPixbuf(pixbuf);
}

}  // namespace

std::optional<foundation::Data> Bitmap::encode(FileType type, double quality, std::string* error) const {
  if (isEmpty()) {
    if (error) *error = "empty image";
    return std::nullopt;
  }
  // JPEG has no alpha: lay the pixels on white and keep three channels.
  const bool opaque = type == FileType::Jpeg;
  const int channels = opaque ? 3 : 4;
  std::vector<std::uint8_t> pixels;
  if (opaque) {
    pixels.reserve(static_cast<size_t>(_width) * _height * 3);
    for (size_t i = 0; i < _pixels.size(); i += 4) {
      const unsigned alpha = _pixels[i + 3];
      for (size_t c = 0; c < 3; ++c) {
        // Blends with white, and the 127 rounds to nearest: value 200 at alpha 128 gives (25600 +
        // 32385 + 127) / 255 = 227. Alpha 0 gives 255, pure white.
        pixels.push_back(static_cast<std::uint8_t>((_pixels[i + c] * alpha + 255 * (255 - alpha) + 127) / 255));
      }
    }
  } else {
    pixels = _pixels;
  }
  // With no destroy callback the pixbuf neither copies nor frees the pixels; the vector is
  // declared first and so is destroyed last.
  PixbufPtr source(gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, opaque ? FALSE : TRUE, 8, _width,
                                            _height, _width * channels, nullptr, nullptr));
  gchar* buffer = nullptr;
  gsize length = 0;
  GError* gerror = nullptr;
  gboolean ok = FALSE;
  switch (type) {
    case FileType::Png:
      ok = gdk_pixbuf_save_to_buffer(source.get(), &buffer, &length, "png", &gerror, nullptr);
      break;
    case FileType::Tiff:
      ok = gdk_pixbuf_save_to_buffer(source.get(), &buffer, &length, "tiff", &gerror, nullptr);
      break;
    case FileType::Jpeg: {
      // Rounds to a whole percent, 0.75 becoming 75. Anything that rounds to 0 is raised to 1
      // below.
      const int percent = static_cast<int>(std::clamp(quality, 0.0, 1.0) * 100 + 0.5);
      const std::string qualityText = std::to_string(std::max(1, percent));
      ok = gdk_pixbuf_save_to_buffer(source.get(), &buffer, &length, "jpeg", &gerror, "quality", qualityText.c_str(), nullptr);
      break;
    }
  }
  if (!ok) {
    takeError(gerror, error, "the image could not be encoded");
    return std::nullopt;
  }
  // The buffer belongs to GLib's allocator, so it is copied and then released with g_free.
  foundation::Data data(reinterpret_cast<std::uint8_t*>(buffer), reinterpret_cast<std::uint8_t*>(buffer) + length);
  g_free(buffer);
  return data;
}

Bitmap Bitmap::scaled(int width, int height) const {
  // With nothing to resample, the result is a transparent bitmap of the requested size, negative
  // sides counting as 0.
  if (isEmpty() || width <= 0 || height <= 0) return Bitmap(width, height);
  std::vector<std::uint8_t> pixels = _pixels;
  PixbufPtr source(gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, _width, _height, _width * 4,
                                            nullptr, nullptr));
  PixbufPtr result(gdk_pixbuf_scale_simple(source.get(), width, height, GDK_INTERP_BILINEAR));
  return fromPixbuf(result.get());
}

}  // namespace appkit
