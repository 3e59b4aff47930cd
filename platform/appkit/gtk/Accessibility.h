#pragma once
// What assistive technologies (AT-SPI, through ATK) see of a model window. The window is drawn by
// the model's own drawing into one drawing area, so GTK knows nothing of its controls: the drawing
// area's accessible lists an object per view a person operates or reads (buttons, check boxes,
// pop-ups, labels, text and secure fields, sliders, progress, described images, toolbar items),
// in the order of the view tree, each with its role, name (its title or description; a field or
// slider without one takes the label on its row), states, extents from the model's
// frames, a "click" action that works the control as a model click does, text for labels and
// fields (none for secure ones) and values for sliders. `sync` brings the objects up to date
// and tells the clients what changed.

#include <memory>

namespace appkit {
class Window;
}

typedef struct _GtkWidget GtkWidget;

namespace appkit::gtk {

class Accessibility {
 public:
  // A drawing area for `window` whose accessible carries the window's views.
  static GtkWidget* makeCanvas(const std::shared_ptr<Window>& window);
  // Adds objects for new views, drops those of views gone, and announces changed names,
  // states, texts and values. Main thread.
  static void sync(GtkWidget* canvas);
};

}  // namespace appkit::gtk
