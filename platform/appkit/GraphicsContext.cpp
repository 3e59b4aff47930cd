/*
 * Draws shapes, text and images into a cairo image surface and reads the result back as a Bitmap
 * or PNG. The constructor sets a transform that puts the origin at the bottom left with y upwards,
 * and the drawing methods work in those coordinates. Text and images flip y again locally so that
 * they come out upright. The free fill functions and Color::set act on the calling thread's
 * current context, so one has to be set before they have an effect.
 */
#include "GraphicsContext.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <cmath>
#include <cstring>

#include "TextLayout.h"

namespace appkit {

namespace {

// One pointer per thread, not owned. A context made current on one thread is not current on
// another.
thread_local GraphicsContext* gCurrent = nullptr;

// Cairo's ARGB32 is premultiplied and native-endian (B, G, R, A in memory on little-endian).
cairo_surface_t* surfaceFromBitmap(const Bitmap& bitmap) {
  // The caller owns the returned surface and must destroy it, as drawImage does.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, bitmap.width(), bitmap.height());
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < bitmap.height(); ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < bitmap.width(); ++x) {
      const std::uint8_t* p = bitmap.pixel(x, y);
      const std::uint32_t a = p[3];
      // Multiplies by alpha and divides by 255 with rounding: red 200 at alpha 128 becomes (25600
      // + 127) / 255 = 100.
      const std::uint32_t r = (p[0] * a + 127) / 255;
      const std::uint32_t g = (p[1] * a + 127) / 255;
      const std::uint32_t b = (p[2] * a + 127) / 255;
      row[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  // Cairo has to be told that the pixels were written directly, or it may use stale contents.
  cairo_surface_mark_dirty(surface);
  return surface;
}

}  // namespace

GraphicsContext::GraphicsContext(Size size, double scale) : _size(size), _scale(scale > 0 ? scale : 1) {
  // Rounds up so that a fractional size still fits, and keeps at least one pixel for an empty
  // size.
  const int width = std::max(1, static_cast<int>(std::ceil(size.width * _scale)));
  const int height = std::max(1, static_cast<int>(std::ceil(size.height * _scale)));
  _surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  _cairo = cairo_create(_surface);
  // Views have y upwards; cairo has it downwards.
  cairo_translate(_cairo, 0, height);
  // The translation comes first and is therefore in pixels. For 32 points at scale 2, y = 0 maps
  // to pixel row 64, the bottom edge, and y = 32 to row 0.
  cairo_scale(_cairo, _scale, -_scale);
}

GraphicsContext::~GraphicsContext() {
  if (gCurrent == this) gCurrent = nullptr;
  cairo_destroy(_cairo);
  cairo_surface_destroy(_surface);
}

GraphicsContext* GraphicsContext::current() { return gCurrent; }

void GraphicsContext::setCurrent(GraphicsContext* context) { gCurrent = context; }

void GraphicsContext::saveState() { cairo_save(_cairo); }

void GraphicsContext::restoreState() { cairo_restore(_cairo); }

void GraphicsContext::translate(double dx, double dy) { cairo_translate(_cairo, dx, dy); }

void GraphicsContext::clipToRect(Rect rect) {
  cairo_rectangle(_cairo, rect.minX(), rect.minY(), rect.width(), rect.height());
  // Cairo intersects this with the clip already in force, so a clip can be widened again only
  // through restoreState.
  cairo_clip(_cairo);
}

void GraphicsContext::setColor(const Color& color) {
  cairo_set_source_rgba(_cairo, color.red, color.green, color.blue, color.alpha);
}

void GraphicsContext::fillRect(Rect rect) {
  cairo_rectangle(_cairo, rect.minX(), rect.minY(), rect.width(), rect.height());
  cairo_fill(_cairo);
}

void GraphicsContext::fillRoundedRect(Rect rect, double radiusX, double radiusY) {
  // A radius is limited to half the side. Where both reach that limit the shape is an ellipse, or
  // a circle in a square.
  const double rx = std::min(radiusX, rect.width() / 2);
  const double ry = std::min(radiusY, rect.height() / 2);
  if (rx <= 0 || ry <= 0) {
    fillRect(rect);
    return;
  }
  cairo_save(_cairo);
  cairo_translate(_cairo, rect.minX() + rx, rect.minY() + ry);
  cairo_scale(_cairo, rx, ry);
  // In units of the radius, the distance between the corner centres. A width of 28 with radius 7
  // gives 28 / 7 - 2 = 2, and a full ellipse gives 0.
  const double w = rect.width() / rx - 2;
  const double h = rect.height() / ry - 2;
  cairo_new_path(_cairo);
  cairo_arc(_cairo, w, 0, 1, -M_PI / 2, 0);
  cairo_arc(_cairo, w, h, 1, 0, M_PI / 2);
  cairo_arc(_cairo, 0, h, 1, M_PI / 2, M_PI);
  cairo_arc(_cairo, 0, 0, 1, M_PI, 3 * M_PI / 2);
  cairo_close_path(_cairo);
  // The path is kept in device space and survives the restore, so the fill uses the scaled corners
  // but the caller's own transform.
  cairo_restore(_cairo);
  cairo_fill(_cairo);
}

void GraphicsContext::strokeRect(Rect rect, double lineWidth) {
  cairo_set_line_width(_cairo, lineWidth);
  // Cairo centres a stroke on its path. Moving the path in by half the line width keeps the stroke
  // inside rect: a 1-point line around 0 to 10 runs from 0.5 to 9.5.
  const double inset = lineWidth / 2;
  cairo_rectangle(_cairo, rect.minX() + inset, rect.minY() + inset, std::max(0.0, rect.width() - lineWidth),
                  std::max(0.0, rect.height() - lineWidth));
  cairo_stroke(_cairo);
}

void GraphicsContext::drawText(const std::string& text, Point origin, const Font& font) {
  if (text.empty()) return;
  cairo_save(_cairo);
  cairo_translate(_cairo, origin.x, origin.y);
  // Undoes the upward y around the text origin, otherwise the glyphs would be upside down.
  cairo_scale(_cairo, 1, -1);
  cairo_move_to(_cairo, 0, 0);
  TextLayout::draw(_cairo, font, text);
  cairo_restore(_cairo);
}

void GraphicsContext::drawImage(const Image& image, Rect rect, double alpha) {
  const Bitmap& bitmap = image.bitmap();
  if (bitmap.isEmpty() || rect.isEmpty()) return;
  cairo_surface_t* source = surfaceFromBitmap(bitmap);
  cairo_save(_cairo);
  cairo_translate(_cairo, rect.minX(), rect.maxY());
  // From the top left corner with y flipped, bitmap row 0 lands on the top edge. A 64-pixel image
  // in a 32-point rect is scaled by 0.5.
  cairo_scale(_cairo, rect.width() / bitmap.width(), -rect.height() / bitmap.height());
  cairo_set_source_surface(_cairo, source, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(_cairo), CAIRO_FILTER_GOOD);
  cairo_paint_with_alpha(_cairo, alpha);
  cairo_restore(_cairo);
  cairo_surface_destroy(source);
}

Bitmap GraphicsContext::bitmap() const {
  cairo_surface_flush(_surface);
  const int width = cairo_image_surface_get_width(_surface);
  const int height = cairo_image_surface_get_height(_surface);
  const int stride = cairo_image_surface_get_stride(_surface);
  const unsigned char* data = cairo_image_surface_get_data(_surface);
  Bitmap bitmap(width, height);
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t argb = row[x];
      const std::uint32_t a = argb >> 24;
      std::uint8_t* p = bitmap.pixel(x, y);
      p[3] = static_cast<std::uint8_t>(a);
      for (int c = 0; c < 3; ++c) {
        const std::uint32_t premultiplied = (argb >> (16 - 8 * c)) & 0xFF;
        // Divides alpha back out with rounding: 128 at alpha 128 becomes (32640 + 64) / 128 = 255.
        // Alpha 0 holds no colour and gives black, which also avoids dividing by zero.
        p[c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (premultiplied * 255 + a / 2) / a));
      }
    }
  }
  return bitmap;
}

bool GraphicsContext::writePNG(const std::string& path, std::string* error) const {
  cairo_surface_flush(_surface);
  const cairo_status_t status = cairo_surface_write_to_png(_surface, path.c_str());
  if (status != CAIRO_STATUS_SUCCESS) {
    if (error) *error = cairo_status_to_string(status);
    return false;
  }
  return true;
}

void rectFill(Rect rect) {
  // Without a current context the call does nothing.
  if (auto* context = GraphicsContext::current()) context->fillRect(rect);
}

void roundedRectFill(Rect rect, double radiusX, double radiusY) {
  if (auto* context = GraphicsContext::current()) context->fillRoundedRect(rect, radiusX, radiusY);
}

void Color::set() const {
  if (auto* context = GraphicsContext::current()) context->setColor(*this);
}

}  // namespace appkit
