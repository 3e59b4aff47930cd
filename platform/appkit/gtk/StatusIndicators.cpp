#include "StatusIndicators.h"

#include <libayatana-appindicator/app-indicator.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "../Image.h"
#include "../Menu.h"
#include "../MenuItem.h"
#include "../StatusBar.h"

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

void syncIcon(Indicator& indicator, const StatusItem& item, size_t number) {
  auto image = item.image();
  const Bitmap* bitmap = image ? &image->bitmap() : nullptr;
  if (bitmap == indicator.iconBitmap) return;
  indicator.iconBitmap = bitmap;
  if (!bitmap || bitmap->isEmpty()) {
    app_indicator_set_icon_full(indicator.indicator, "audio-x-generic", item.toolTip().c_str());
    return;
  }
  const std::string& folder = iconFolder();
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
  if (!indicator.iconFile.empty()) ::unlink(indicator.iconFile.c_str());
  indicator.iconFile = folder + "/" + name + ".png";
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
