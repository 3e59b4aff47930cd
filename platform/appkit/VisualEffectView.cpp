/*
 * Fills the dirty rectangle with one fixed light, translucent color, whatever effect settings are
 * stored.
 */
#include "VisualEffectView.h"

#include "GraphicsContext.h"

namespace appkit {

void VisualEffectView::drawRect(Rect dirtyRect) {
  Color{0.96, 0.96, 0.96, 0.85}.set();
  rectFill(dirtyRect);
}

}  // namespace appkit
