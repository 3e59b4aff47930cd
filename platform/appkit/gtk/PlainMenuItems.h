#pragma once
// What stands for a menu item that shows a custom view where views cannot go (GTK's menus as we
// fill them, and dbusmenu, which carries plain items only):
// - a view with one check box (a speaker: its check box and volume slider) becomes a check item
//   titled as the check box, checked while it is on; choosing it clicks the check box;
// - a view with a slider and no check box (the master volume) becomes "Volume…", which opens a
//   small window whose slider works the view's own;
// - any other view becomes a disabled item with the view's texts ("Title — Artist"), or nothing
//   when it shows no text.

#include <memory>
#include <string>

namespace appkit {
class MenuItem;
}

typedef struct _GtkWidget GtkWidget;

namespace appkit::gtk {

class PlainMenuItems {
 public:
  static constexpr const char* kVolumeItemTitle = "Volume\xE2\x80\xA6";
  static constexpr const char* kVolumeWindowTitle = "Volume";

  // The GTK item standing for `item`, which shows a view; null when nothing stands for it.
  static GtkWidget* makeItem(const std::shared_ptr<MenuItem>& item);
  // What the plain form of `item` shows, for telling whether a menu must be filled again.
  static std::string signature(const MenuItem& item);
  // Keeps the volume window's slider where the slider it works is (the router moves it too).
  static void sync();
};

}  // namespace appkit::gtk
