#include "StatusIndicators.h"

#include <libayatana-appindicator/app-indicator.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../Application.h"
#include "../Image.h"
#include "../Menu.h"
#include "../MenuItem.h"
#include "../StatusBar.h"
#include "foundation/DispatchQueue.h"

namespace appkit::gtk {

namespace {

struct Indicator {
  std::weak_ptr<StatusItem> item;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::string menuSignature;
  std::string label;
  const Bitmap* iconBitmap = nullptr;
  std::string iconFile;  // the picture shown now, removed when another takes its place
};

std::map<const StatusItem*, std::unique_ptr<Indicator>>& indicators() {
  static auto* instance = new std::map<const StatusItem*, std::unique_ptr<Indicator>>;
  return *instance;
}

// Icons go over the bus as file names: each item's picture is written to a folder of this run in
// the runtime folder, which goes when the program ends.
const std::string& iconFolderPath() {
  static const std::string path = [] {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return std::string(runtime && *runtime ? runtime : "/tmp") + "/quellora-status-" + std::to_string(::getpid());
  }();
  return path;
}

void removeIconFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(iconFolderPath(), ignored);
}

const std::string& iconFolder() {
  // Registered once the path exists, so that it is removed before the path itself goes at exit.
  static const bool removedAtExit = (iconFolderPath(), std::atexit(removeIconFolder) == 0);
  (void)removedAtExit;
  g_mkdir_with_parents(iconFolderPath().c_str(), 0700);
  return iconFolderPath();
}

// An alpha value as SVG writes an opacity, whatever the locale: "1" or "0.502".
std::string opacity(std::uint8_t alpha) {
  if (alpha == 255) return "1";
  const std::string thousandths = std::to_string(1000 + alpha * 1000 / 255);
  return "0." + thousandths.substr(1);
}

// A template image as a symbolic icon: its shape (the alpha) drawn in one neutral colour, which a
// host recolours to its panel's text colour; a host that does not recolour still shows the grey on
// dark and light panels alike.
std::string symbolicSvg(const Bitmap& bitmap) {
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(bitmap.width()) +
                    "\" height=\"" + std::to_string(bitmap.height()) + "\">";
  for (int y = 0; y < bitmap.height(); ++y) {
    for (int x = 0; x < bitmap.width();) {
      const std::uint8_t alpha = bitmap.pixel(x, y)[3];
      int end = x + 1;
      while (end < bitmap.width() && bitmap.pixel(end, y)[3] == alpha) ++end;
      if (alpha != 0) {
        svg += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" width=\"" +
               std::to_string(end - x) + "\" height=\"1\" fill=\"#bebebe\" fill-opacity=\"" + opacity(alpha) + "\"/>";
      }
      x = end;
    }
  }
  return svg + "</svg>\n";
}

void syncIcon(Indicator& indicator, const StatusItem& item, size_t number) {
  auto image = item.image();
  const Bitmap* bitmap = image ? &image->bitmap() : nullptr;
  if (bitmap == indicator.iconBitmap) return;
  indicator.iconBitmap = bitmap;
  if (!bitmap || bitmap->isEmpty()) {
    app_indicator_set_icon_full(indicator.indicator, "audio-x-generic-symbolic", item.toolTip().c_str());
    return;
  }
  const std::string& folder = iconFolder();
  // A new name for each picture: hosts cache icons by name.
  static unsigned long serial = 0;
  std::string name = "item" + std::to_string(number) + "-" + std::to_string(++serial);
  std::string contents;
  if (image->isTemplate()) {
    name += "-symbolic";
    contents = symbolicSvg(*bitmap);
  } else if (auto png = bitmap->encode(Bitmap::FileType::Png)) {
    contents.assign(png->begin(), png->end());
  } else {
    return;
  }
  const std::string path = folder + "/" + name + (image->isTemplate() ? ".svg" : ".png");
  if (!g_file_set_contents(path.c_str(), contents.data(), static_cast<gssize>(contents.size()), nullptr)) return;
  app_indicator_set_icon_theme_path(indicator.indicator, folder.c_str());
  app_indicator_set_icon_full(indicator.indicator, name.c_str(), item.toolTip().c_str());
  if (!indicator.iconFile.empty()) ::unlink(indicator.iconFile.c_str());
  indicator.iconFile = path;
}

// Trays end an application's menu with its Quit: the item that terminates the application is
// shown last, after a separator, wherever the model's menu has it.
void putQuitLast(GtkWidget* gtkMenu, const Menu& menu) {
  std::string quit;
  for (const auto& item : menu.items()) {
    if (item->action() == "terminate:" && !item->isHidden()) quit = item->title();
  }
  if (quit.empty()) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(gtkMenu));
  std::vector<GtkWidget*> widgets;
  for (GList* child = children; child; child = child->next) widgets.push_back(GTK_WIDGET(child->data));
  g_list_free(children);
  GtkWidget* quitWidget = nullptr;
  for (GtkWidget* widget : widgets) {
    const char* label = GTK_IS_SEPARATOR_MENU_ITEM(widget) ? nullptr : gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
    if (label && quit == label) quitWidget = widget;
  }
  if (!quitWidget || quitWidget == widgets.back()) return;
  // Taken out and added again: the menu's exporter follows additions, not reordering.
  g_object_ref(quitWidget);
  gtk_container_remove(GTK_CONTAINER(gtkMenu), quitWidget);
  if (!GTK_IS_SEPARATOR_MENU_ITEM(widgets.back())) {
    GtkWidget* separator = gtk_separator_menu_item_new();
    gtk_menu_shell_append(GTK_MENU_SHELL(gtkMenu), separator);
    gtk_widget_show(separator);
  }
  gtk_menu_shell_append(GTK_MENU_SHELL(gtkMenu), quitWidget);
  g_object_unref(quitWidget);
}

// Trays send a click on the item as its Activate, which the indicator library does not serve: it
// is answered here and reopens the application, as a click on its icon does. On GDBus's thread.
GDBusMessage* takeActivation(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
      g_strcmp0(g_dbus_message_get_interface(message), "org.kde.StatusNotifierItem") != 0 ||
      g_strcmp0(g_dbus_message_get_member(message), "Activate") != 0) {
    return message;
  }
  GDBusMessage* reply = g_dbus_message_new_method_reply(message);
  g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(reply);
  g_object_unref(message);
  foundation::DispatchQueue::main().async([] {
    Application::sharedApplication()->reopen();
  });
  return nullptr;
}

// On the session bus connection the indicators share, once.
void takeActivations() {
  static bool asked = false;
  if (std::exchange(asked, true)) return;
  g_bus_get(G_BUS_TYPE_SESSION, nullptr,
            [](GObject*, GAsyncResult* result, gpointer) {
              if (GDBusConnection* connection = g_bus_get_finish(result, nullptr)) {
                g_dbus_connection_add_filter(connection, takeActivation, nullptr, nullptr);
              }
            },
            nullptr);
}

}  // namespace

void StatusIndicators::sync() {
  auto& all = indicators();
  const auto items = StatusBar::systemStatusBar()->items();
  // Items gone from the bar lose their indicator.
  for (auto it = all.begin(); it != all.end();) {
    auto live = it->second->item.lock();
    bool shown = false;
    for (const auto& item : items) shown = shown || item == live;
    if (shown) {
      ++it;
      continue;
    }
    g_object_unref(it->second->indicator);
    it = all.erase(it);
  }
  size_t number = 0;
  for (const auto& item : items) {
    ++number;
    auto& slot = all[item.get()];
    if (!slot) {
      takeActivations();
      slot = std::make_unique<Indicator>();
      slot->item = item;
      // The same from run to run: hosts remember an item's place and visibility by its id.
      const char* program = g_get_prgname();
      std::string id = program ? program : "quellora";
      if (number > 1) id += "-" + std::to_string(number);
      slot->indicator =
          app_indicator_new(id.c_str(), "audio-x-generic-symbolic", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
      slot->menu = gtk_menu_new();
      app_indicator_set_menu(slot->indicator, GTK_MENU(slot->menu));
      app_indicator_set_status(slot->indicator, APP_INDICATOR_STATUS_ACTIVE);
    }
    Indicator& indicator = *slot;
    if (indicator.label != item->title()) {
      indicator.label = item->title();
      app_indicator_set_label(indicator.indicator, item->title().c_str(), "");
      app_indicator_set_title(indicator.indicator, item->title().empty() ? "Quellora" : item->title().c_str());
    }
    syncIcon(indicator, *item, number);
    if (auto menu = item->menu()) {
      const std::string shown = indicator.menuSignature;
      refillMenu(indicator.menu, menu, indicator.menuSignature);
      if (indicator.menuSignature != shown) putQuitLast(indicator.menu, *menu);
    }
  }
}

}  // namespace appkit::gtk
