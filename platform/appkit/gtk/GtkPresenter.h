#pragma once
// The visible backend: the model's windows shown as GTK windows (each drawn through the model's
// own drawing, with clicks and keys sent back as the model's events), the main menu as a menu bar
// in the application's resizable windows, alerts as message dialogs, modal sessions on shown
// windows, and pop-up menus tracked by GTK. The model stays the source of truth: the backend
// reads it, and user input goes into it as events and menu actions.
//
// Chosen at launch: GTK when an X display answers, headless otherwise or when the setting
// QUELLORA_HEADLESS is "1".

#include <memory>

namespace appkit {
class Window;
}

typedef struct _GtkWidget GtkWidget;

namespace appkit::gtk {

class GtkPresenter {
 public:
  // Starts the backend when a display is there and headless is not forced; true when it runs.
  // Idempotent; main thread only.
  static bool startIfDisplayed();
  static bool isRunning();

  // The GTK window showing `window`, or null (none shown yet, or headless).
  static GtkWidget* hostWindowFor(const Window& window);
  // The drawing area inside that window; native children placed over it take web views.
  static GtkWidget* layerFor(const Window& window);
};

}  // namespace appkit::gtk
