#include "StatusIndicators.h"

#include <libayatana-appindicator/app-indicator.h>

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <utility>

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
};

std::map<const StatusItem*, std::unique_ptr<Indicator>>& indicators() {
  static auto* instance = new std::map<const StatusItem*, std::unique_ptr<Indicator>>;
  return *instance;
}

// Icons go over the bus as file names: each item's picture is written to the runtime folder.
std::string iconFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string folder = std::string(runtime && *runtime ? runtime : "/tmp") + "/quellora-status-" + std::to_string(::getpid());
  g_mkdir_with_parents(folder.c_str(), 0700);
  return folder;
}

void syncIcon(Indicator& indicator, const StatusItem& item, size_t number) {
  auto image = item.image();
  const Bitmap* bitmap = image ? &image->bitmap() : nullptr;
  if (bitmap == indicator.iconBitmap) return;
  indicator.iconBitmap = bitmap;
  if (!bitmap || bitmap->isEmpty()) {
    app_indicator_set_icon_full(indicator.indicator, "audio-x-generic", item.toolTip().c_str());
    return;
  }
  const std::string folder = iconFolder();
  // A new name for each picture: hosts cache icons by name.
  static unsigned long serial = 0;
  const std::string name = "item" + std::to_string(number) + "-" + std::to_string(++serial);
  auto png = bitmap->encode(Bitmap::FileType::Png);
  if (!png) return;
  if (!g_file_set_contents((folder + "/" + name + ".png").c_str(), reinterpret_cast<const gchar*>(png->data()),
                           static_cast<gssize>(png->size()), nullptr)) {
    return;
  }
  app_indicator_set_icon_theme_path(indicator.indicator, folder.c_str());
  app_indicator_set_icon_full(indicator.indicator, name.c_str(), item.toolTip().c_str());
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
    auto app = Application::sharedApplication();
    app->reopen(app->hasVisibleWindows());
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
      const std::string id = "quellora-" + std::to_string(::getpid()) + "-" + std::to_string(number);
      slot->indicator = app_indicator_new(id.c_str(), "audio-x-generic", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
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
    if (auto menu = item->menu()) refillMenu(indicator.menu, menu, indicator.menuSignature);
  }
}

}  // namespace appkit::gtk
