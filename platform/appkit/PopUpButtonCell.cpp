/*
 * Measures the cell's title and image and draws the image at its own size, without scaling it to
 * the frame.
 */
#include "PopUpButtonCell.h"

#include "GraphicsContext.h"

namespace appkit {

double PopUpButtonCell::titleWidth() const { return font()->widthOfString(title()); }

double PopUpButtonCell::imageWidth() const { return image() ? image()->size().width : 0; }

void PopUpButtonCell::drawImageWithFrame(Rect frame, View&) {
  auto* context = GraphicsContext::current();
  if (!context || !image()) return;
  // A 16-point-high image in a frame whose midY is 11 starts at y 3.
  const Size size = image()->size();
  // At the frame's left edge, centred vertically.
  context->drawImage(*image(), Rect(frame.minX(), frame.midY() - size.height / 2, size.width, size.height));
}

}  // namespace appkit
