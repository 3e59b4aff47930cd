#pragma once
// The status bar's items as StatusNotifierItems (libayatana-appindicator3), each with its menu
// over dbusmenu. dbusmenu carries plain items only: an item showing a custom view travels as a
// disabled item with the view's texts ("Title — Artist").

#include <memory>
#include <string>

namespace appkit {
class Menu;
}

typedef struct _GtkWidget GtkWidget;

namespace appkit::gtk {

class StatusIndicators {
 public:
  // Adds indicators for new items, drops those of removed ones, and refreshes titles, icons and
  // menus that changed. Main thread, with GTK running.
  static void sync();
};

// Shared with the menu bar: validates `menu` and fills `gtkMenu` with its items again when what
// they show differs from `shownContents`, which then holds what is shown.
void refillMenu(GtkWidget* gtkMenu, const std::shared_ptr<Menu>& menu, std::string& shownContents);

}  // namespace appkit::gtk
