#pragma once
// Drawing into a bitmap with cairo: the current context (set while views draw), colour, rectangle
// and rounded-rectangle fills, strokes, text and images. y grows upwards, as in views.

#include <memory>
#include <string>

#include "Bitmap.h"
#include "Color.h"
#include "Font.h"
#include "Geometry.h"
#include "Image.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace appkit {

class GraphicsContext {
 public:
  // A transparent canvas of `size` points at `scale` pixels per point.
  explicit GraphicsContext(Size size, double scale = 1);
  ~GraphicsContext();
  GraphicsContext(const GraphicsContext&) = delete;
  GraphicsContext& operator=(const GraphicsContext&) = delete;

  // The context views draw into; null outside drawing.
  static GraphicsContext* current();
  static void setCurrent(GraphicsContext* context);

  void saveState();
  void restoreState();
  void translate(double dx, double dy);
  void clipToRect(Rect rect);

  void setColor(const Color& color);
  void fillRect(Rect rect);
  void fillRoundedRect(Rect rect, double radiusX, double radiusY);
  void strokeRect(Rect rect, double lineWidth = 1);
  // Text with its baseline `baseline` points above `origin.y`, starting at `origin.x`.
  void drawText(const std::string& text, Point origin, const Font& font);
  void drawImage(const Image& image, Rect rect, double alpha = 1);

  Bitmap bitmap() const;
  bool writePNG(const std::string& path, std::string* error = nullptr) const;

 private:
  Size _size;
  double _scale;
  cairo_surface_t* _surface = nullptr;
  cairo_t* _cairo = nullptr;
};

// The platform's fill functions: the current colour over the rectangle in the current context.
void rectFill(Rect rect);
void roundedRectFill(Rect rect, double radiusX, double radiusY);

}  // namespace appkit
