/*
 * Places an image centred in the view's bounds, scaled by the chosen mode, and draws it there.
 * drawRect gets the target from imageRect on each call, so a new image, mode or bounds needs no
 * cached layout to be updated.
 */
#include "ImageView.h"

#include <algorithm>

#include "GraphicsContext.h"

namespace appkit {

Rect ImageView::imageRect() const {
  const Rect area = bounds();
  // Without an image, or with an empty one, the result is a zero-sized rect at the centre.
  if (!_image) return Rect(area.midX(), area.midY(), 0, 0);
  Size size = _image->size();
  if (size.width <= 0 || size.height <= 0) return Rect(area.midX(), area.midY(), 0, 0);
  double factor = 1;
  switch (_scaling) {
    case ImageScaling::AxesIndependently:
      return area;
    case ImageScaling::None:
      break;
    case ImageScaling::ProportionallyDown:
      // The 1.0 prevents enlarging. A 200 by 100 image in a 100 by 100 area gets factor 0.5 and
      // fills 100 by 50, starting 25 above the bottom.
      factor = std::min({1.0, area.width() / size.width, area.height() / size.height});
      break;
    case ImageScaling::ProportionallyUpOrDown:
      factor = std::min(area.width() / size.width, area.height() / size.height);
      break;
  }
  size = Size{size.width * factor, size.height * factor};
  return Rect(area.midX() - size.width / 2, area.midY() - size.height / 2, size.width, size.height);
}

Size ImageView::intrinsicContentSize() const {
  if (!_image) return Size{kViewNoIntrinsicMetric, kViewNoIntrinsicMetric};
  return _image->size();
}

void ImageView::drawRect(Rect) {
  auto* context = GraphicsContext::current();
  // A disabled view draws its image at half opacity.
  if (context && _image) context->drawImage(*_image, imageRect(), isEnabled() ? 1.0 : 0.5);
}

}  // namespace appkit
