/*
 * Shows the model's windows, menus and alerts through GTK and sends the user's input back to the
 * model. Each shown window gets a Host, created by sync at its first showing and found again by
 * the window's address; the signal handlers receive that Host as their data. The model's changes
 * arrive through sync and, after outside work, through modelPass, while handlers pass events to
 * the model and then call refreshAll. Alerts and pop-up menus block their caller in a nested run
 * loop until they are answered. startIfDisplayed must succeed first, since it installs the hooks
 * that lead here.
 */
#include "GtkPresenter.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../Alert.h"
#include "../Application.h"
#include "../Button.h"
#include "../DebugRenderer.h"
#include "../Event.h"
#include "../Menu.h"
#include "../MenuItem.h"
#include "../Window.h"
#include "Accessibility.h"
#include "GdkKeys.h"
#include "GlibLoop.h"
#include "ModelWatch.h"
#include "PlainMenuItems.h"
#include "StatusIndicators.h"
#include "../View.h"
#include "foundation/DispatchQueue.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"

namespace appkit::gtk {

namespace {

// A menu of the menu bar and what it showed when last filled.
struct BarMenu {
  std::weak_ptr<Menu> menu;
  // Belongs to the menu bar's widget tree, so this entry must go before the bar's children are
  // destroyed.
  GtkWidget* gtkMenu;
  std::string contents;
};

// What GTK shows for one model window, with the values last applied, so that sync and modelPass
// can tell what changed. The model window is held weakly: handlers lock it and do nothing once it
// is gone.
struct Host {
  std::weak_ptr<Window> window;
  std::vector<BarMenu> barMenus;
  GtkWidget* gtkWindow = nullptr;
  GtkWidget* menuBar = nullptr;
  GtkWidget* canvas = nullptr;
  GtkWidget* layer = nullptr;
  std::string menuSignature;
  // The model frame last applied to GTK or taken from it; sync moves and resizes the window only
  // when the model's frame differs.
  Rect shownFrame;
  std::size_t shownDigest = 0;
  bool shown = false;
  // Set once the window has been presented as the key window, so that later syncs do not raise it
  // again.
  bool key = false;
  bool iconified = false;  // as the desktop last said
};

struct Backend {
  bool running = false;
  // Signal handlers keep raw Host pointers, so a Host must stay at one address; owning it through
  // a pointer ensures that.
  std::map<const Window*, std::unique_ptr<Host>> hosts;
};

Backend& backend() {
  static Backend* instance = new Backend;  // GTK's widgets outlive static destruction order
  return *instance;
}

double screenHeight() { return Window::screenSize().height; }

Host* hostOf(const Window& window) {
  auto& hosts = backend().hosts;
  auto found = hosts.find(&window);
  return found == hosts.end() ? nullptr : found->second.get();
}

// Called after input has reached the model: any window may have changed, so all shown ones are
// redrawn, not just the one that got the event.
void refreshAll() {
  for (auto& [key, host] : backend().hosts) {
    if (host->shown) gtk_widget_queue_draw(host->canvas);
  }
  ModelWatch::schedule();
}

// ----- menus

void fillMenu(GtkWidget* gtkMenu, const std::shared_ptr<Menu>& menu);

void openMenu(const std::shared_ptr<Menu>& menu) {
  // The delegate goes first because it may change the items; update then works on the final list.
  if (auto delegate = std::dynamic_pointer_cast<MenuDelegate>(menu->delegate())) delegate->menuWillOpen(*menu);
  menu->update();
}

struct ItemLink {
  std::weak_ptr<MenuItem> item;
};

void itemActivated(GtkMenuItem*, gpointer data) {
  auto item = static_cast<ItemLink*>(data)->item.lock();
  if (!item) return;
  // The action runs once the menu has closed, as the platform's does.
  foundation::DispatchQueue::main().async([weak = std::weak_ptr<MenuItem>(item)] {
    // The item may have been released or taken out of its menu since the click, so both are looked
    // up again.
    auto live = weak.lock();
    auto menu = live ? live->menu() : nullptr;
    if (!menu) return;
    // Brings the items up to date once more before the action, as their state may have changed
    // since the menu was filled.
    menu->update();
    menu->performActionForItemAtIndex(menu->indexOfItem(live));
    refreshAll();
  });
}

// A submenu is filled each time it opens, so titles, states and validation are current.
struct SubmenuLink {
  std::weak_ptr<Menu> menu;
  GtkWidget* gtkMenu;
};

void submenuSelected(GtkMenuItem*, gpointer data) {
  auto* link = static_cast<SubmenuLink*>(data);
  auto menu = link->menu.lock();
  // A menu already on screen is left alone, since filling it would destroy the widgets under the
  // pointer.
  if (!menu || gtk_widget_get_visible(link->gtkMenu)) return;
  openMenu(menu);
  fillMenu(link->gtkMenu, menu);
}

// Builds the widget for one item. Its links are heap objects that belong to the signal
// connections, whose destroy callbacks delete them along with the widget.
GtkWidget* makeItem(const std::shared_ptr<MenuItem>& item) {
  if (item->isSeparatorItem()) return gtk_separator_menu_item_new();
  if (item->view()) return PlainMenuItems::makeItem(item);  // views have no place in these menus
  GtkWidget* widget = item->state() != 0 ? gtk_check_menu_item_new_with_label(item->title().c_str())
                                         : gtk_menu_item_new_with_label(item->title().c_str());
  if (item->state() != 0) {
    // Changing the active state emits "activate", so this has to run before that signal is
    // connected below; otherwise building a ticked item would trigger its action. State 1 is
    // ticked and -1 is mixed.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item->state() == 1);
    gtk_check_menu_item_set_inconsistent(GTK_CHECK_MENU_ITEM(widget), item->state() == -1);
  }
  gtk_widget_set_sensitive(widget, item->isEnabled());
  if (const guint key = acceleratorKey(item->keyEquivalent())) {
    ModifierFlags mask = item->keyEquivalentModifierMask();
    // An upper-case equivalent implies Shift: "S" with Command is shown as Ctrl+Shift+S, with the
    // key itself lowered to "s".
    if (item->keyEquivalent().size() == 1 && g_ascii_isupper(item->keyEquivalent()[0])) mask |= kEventModifierFlagShift;
    // This sets only the text drawn beside the title. The key press itself reaches the model
    // through onKey.
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(widget))), gdk_keyval_to_lower(key),
                              static_cast<GdkModifierType>(gdkModifiers(mask)));
  }
  if (auto submenu = item->submenu()) {
    GtkWidget* gtkSubmenu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), gtkSubmenu);
    auto* link = new SubmenuLink{submenu, gtkSubmenu};
    g_signal_connect_data(widget, "select", G_CALLBACK(submenuSelected), link,
                          [](gpointer data, GClosure*) { delete static_cast<SubmenuLink*>(data); },
                          GConnectFlags(0));
    // Filled now as well, so that the menu can be read before it is first opened.
    fillMenu(gtkSubmenu, submenu);
  } else if (!item->isSeparatorItem()) {
    g_signal_connect_data(widget, "activate", G_CALLBACK(itemActivated), new ItemLink{item},
                          [](gpointer data, GClosure*) { delete static_cast<ItemLink*>(data); }, GConnectFlags(0));
  }
  return widget;
}

void clearShell(GtkWidget* shell) {
  // The list returned is a copy, so children can be destroyed while walking it; only the list
  // cells need freeing afterwards.
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* child = children; child; child = child->next) gtk_widget_destroy(GTK_WIDGET(child->data));
  g_list_free(children);
}

void fillMenu(GtkWidget* gtkMenu, const std::shared_ptr<Menu>& menu) {
  clearShell(gtkMenu);
  for (const auto& item : menu->items()) {
    if (item->isHidden()) continue;
    if (GtkWidget* widget = makeItem(item)) gtk_menu_shell_append(GTK_MENU_SHELL(gtkMenu), widget);
  }
  gtk_widget_show_all(gtkMenu);
}

// Flattens what a menu shows into one string for comparison, with submenus nested in braces. An
// enabled, unticked "Copy" with key "c" becomes "Copy", \x1f, "0ec", \x1e.
std::string menuContentsSignature(const Menu& menu) {
  std::string signature;
  for (const auto& item : menu.items()) {
    signature += (item->view() ? PlainMenuItems::signature(*item) : item->title()) + '\x1f' + std::to_string(item->state()) + (item->isEnabled() ? "e" : "d") +
                 (item->isHidden() ? "h" : "") + (item->isSeparatorItem() ? "s" : "") + item->keyEquivalent() + '\x1e';
    if (auto submenu = item->submenu()) signature += "{" + menuContentsSignature(*submenu) + "}";
  }
  return signature;
}

// Covers just the titles and hidden marks of the top-level items, which decide whether the whole
// bar is rebuilt. Changes inside a menu are caught by menuContentsSignature. A null menu gives an
// empty string.
std::string menuSignature(const Menu* menu) {
  std::string signature;
  if (!menu) return signature;
  for (const auto& item : menu->items()) signature += item->title() + (item->isHidden() ? "\x01" : "") + '\n';
  return signature;
}

// Brings the bar in line with the main menu at the lowest cost: changed menus are refilled in
// place, and the bar is rebuilt only when its top level changed. Windows without a bar return at
// once.
void syncMenuBar(Host& host) {
  if (!host.menuBar) return;
  auto mainMenu = Application::sharedApplication()->mainMenu();
  const std::string signature = menuSignature(mainMenu.get());
  if (signature == host.menuSignature) {
    // Menus whose items changed are filled again, so that what a screen reader lists without
    // opening them is current; an open one is left as it is.
    for (auto& bar : host.barMenus) {
      auto menu = bar.menu.lock();
      if (menu && !gtk_widget_get_visible(bar.gtkMenu)) refillMenu(bar.gtkMenu, menu, bar.contents);
    }
    return;
  }
  host.menuSignature = signature;
  // Cleared before the widgets are destroyed, as the entries point at menus owned by them.
  host.barMenus.clear();
  clearShell(host.menuBar);
  if (!mainMenu) return;
  // The first menu is the application menu; it keeps its items under the application's name.
  for (const auto& item : mainMenu->items()) {
    if (item->isHidden() || !item->submenu()) continue;
    // The submenu's own title is preferred; the item's title serves when that is empty.
    auto top = std::make_shared<MenuItem>(item->submenu()->title().empty() ? item->title() : item->submenu()->title(),
                                          "", "");
    GtkWidget* widget = gtk_menu_item_new_with_label(top->title().c_str());
    GtkWidget* gtkSubmenu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), gtkSubmenu);
    auto* link = new SubmenuLink{item->submenu(), gtkSubmenu};
    g_signal_connect_data(widget, "select", G_CALLBACK(submenuSelected), link,
                          [](gpointer data, GClosure*) { delete static_cast<SubmenuLink*>(data); }, GConnectFlags(0));
    fillMenu(gtkSubmenu, item->submenu());
    // The signature is taken without an update, so if validation changes an item, the next pass
    // sees a difference and refills the menu.
    host.barMenus.push_back({item->submenu(), gtkSubmenu, menuContentsSignature(*item->submenu())});
    gtk_menu_shell_append(GTK_MENU_SHELL(host.menuBar), widget);
  }
  gtk_widget_show_all(host.menuBar);
}

}  // namespace

void refillMenu(GtkWidget* gtkMenu, const std::shared_ptr<Menu>& menu, std::string& shownContents) {
  // Validation comes first, so that enabled states and titles it changes are part of the
  // comparison.
  menu->update();
  std::string contents = menuContentsSignature(*menu);
  // With equal contents the existing widgets stay, which spares a rebuild on each pass.
  if (contents == shownContents) return;
  shownContents = std::move(contents);
  fillMenu(gtkMenu, menu);
}

namespace {

// ----- windows

void sync(Window& window);

// Renders the whole model window into a bitmap on each draw and copies it to the canvas through a
// cairo surface. Returning FALSE leaves the drawing to GTK.
gboolean onDraw(GtkWidget*, cairo_t* cairo, gpointer data) {
  auto* host = static_cast<Host*>(data);
  auto window = host->window.lock();
  if (!window) return FALSE;
  const Bitmap bitmap = DebugRenderer::renderWindow(*window);
  if (bitmap.isEmpty()) return FALSE;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, bitmap.width(), bitmap.height());
  // Cairo requires a flush before its pixels are touched directly, and mark_dirty after, or it may
  // use stale contents.
  cairo_surface_flush(surface);
  unsigned char* target = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < bitmap.height(); ++y) {
    // The stride is in bytes and may exceed four times the width, so rows are located by it.
    auto* row = reinterpret_cast<std::uint32_t*>(target + static_cast<size_t>(y) * stride);
    for (int x = 0; x < bitmap.width(); ++x) {
      const std::uint8_t* p = bitmap.pixel(x, y);
      const std::uint32_t a = p[3];
      // Cairo's ARGB32 wants colours multiplied by alpha, in native-endian words: red 200 at alpha
      // 128 becomes 200 * 128 / 255 = 100.
      const std::uint32_t r = p[0] * a / 255, g = p[1] * a / 255, b = p[2] * a / 255;
      row[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(surface);
  cairo_set_source_surface(cairo, surface, 0, 0);
  cairo_paint(cairo);
  cairo_surface_destroy(surface);
  return TRUE;
}

gboolean onButton(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  auto* host = static_cast<Host*>(data);
  auto window = host->window.lock();
  if (!window || event->button != 1) return FALSE;
  // GDK reports a double click as an extra event beside the ordinary presses. It is swallowed
  // here, because the model has already received those presses.
  if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return TRUE;
  gtk_widget_grab_focus(widget);
  // GTK measures y from the top and the model from the bottom: in a canvas 400 high, a click at y
  // = 30 becomes 370.
  const double height = gtk_widget_get_allocated_height(widget);
  auto modelEvent = Event::mouseEvent(
      event->type == GDK_BUTTON_PRESS ? Event::Type::LeftMouseDown : Event::Type::LeftMouseUp,
      Point{event->x, height - event->y}, modifierFlags(event->state), window);
  // Done before the event is sent, so that the click is handled with its window already key.
  if (event->type == GDK_BUTTON_PRESS) window->makeKeyWindow();
  Application::sharedApplication()->sendEvent(modelEvent);
  refreshAll();
  return TRUE;
}

// Connected to the GTK window and not the canvas, so it runs ahead of GTK's own key handling. TRUE
// keeps the key from GTK; FALSE lets GTK have it.
gboolean onKey(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* host = static_cast<Host*>(data);
  auto window = host->window.lock();
  if (!window) return FALSE;
  // Alt alone opens the menu bar's mnemonics; F10 the menu bar: both stay GTK's.
  if (event->keyval == GDK_KEY_F10) return FALSE;
  auto modelEvent = keyEvent(event->type == GDK_KEY_PRESS, event->keyval, event->state, window);
  // Keys without characters, such as Alt alone, go on to GTK this way.
  if (!modelEvent) return FALSE;
  Application::sharedApplication()->sendEvent(modelEvent);
  refreshAll();
  return TRUE;
}

gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (auto window = host->window.lock()) {
    window->performClose(nullptr);
    refreshAll();
  }
  return TRUE;  // the model decides; a closed window is hidden by sync
}

gboolean onFocusIn(GtkWidget*, GdkEventFocus*, gpointer data) {
  auto* host = static_cast<Host*>(data);
  // The visibility test keeps a focus event that arrives late from making an already hidden window
  // key.
  if (auto window = host->window.lock(); window && window->isVisible()) window->makeKeyWindow();
  return FALSE;
}

// The desktop's minimising (its button, a task bar) reaches the model, and its bringing back.
gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* host = static_cast<Host*>(data);
  auto window = host->window.lock();
  // The event also reports other state changes, such as maximising; those are ignored.
  if (!window || !(event->changed_mask & GDK_WINDOW_STATE_ICONIFIED)) return FALSE;
  // Recorded before the model is told, so that a sync set off by the calls below compares with the
  // desktop's present state and does not send the request back.
  host->iconified = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  if (host->iconified) {
    // Lets sync present the window again when it is next key.
    host->key = false;
    window->miniaturize(nullptr);
  } else {
    window->deminiaturize(nullptr);
  }
  refreshAll();
  return FALSE;
}

// Carries a resize made on the desktop into the model. With a frame at y = 100 and 300 high, the
// top is at 400, so an allocation 250 high gives y = 150.
void onCanvasAllocated(GtkWidget*, GdkRectangle* allocation, gpointer data) {
  auto* host = static_cast<Host*>(data);
  auto window = host->window.lock();
  // Allocations before the first showing are not the user's doing and must not alter the model's
  // frame.
  if (!window || !host->shown) return;
  const Rect frame = window->frame();
  // Sizes are compared as whole pixels, the way placeWindow requested them. Equality ends the
  // exchange: a resize from the model comes back here and stops.
  if (allocation->width == static_cast<int>(frame.width()) && allocation->height == static_cast<int>(frame.height())) return;
  // The top edge stays where it is, as when a person drags the bottom corner.
  const Rect resized(frame.minX(), frame.maxY() - allocation->height, allocation->width, allocation->height);
  // Stored before setFrame, so that a sync following it finds the frame already applied and does
  // not resize the window during the drag.
  host->shownFrame = resized;
  window->setFrame(resized, true);
}

Host& makeHost(Window& window) {
  auto host = std::make_unique<Host>();
  host->window = std::static_pointer_cast<Window>(window.shared_from_this());
  Host& h = *host;
  h.gtkWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Gives the host a reference of its own, which keeps the pointer valid whatever GTK does with
  // the window.
  g_object_ref_sink(h.gtkWindow);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(h.gtkWindow), box);
  const unsigned style = window.styleMask();
  // Other windows keep a null menuBar, which syncMenuBar and placeWindow both test for.
  if ((style & kWindowStyleMaskTitled) && (style & kWindowStyleMaskResizable)) {
    h.menuBar = gtk_menu_bar_new();
    gtk_box_pack_start(GTK_BOX(box), h.menuBar, FALSE, FALSE, 0);
  }
  GtkWidget* overlay = gtk_overlay_new();
  gtk_box_pack_start(GTK_BOX(box), overlay, TRUE, TRUE, 0);
  h.canvas = Accessibility::makeCanvas(std::static_pointer_cast<Window>(window.shared_from_this()));
  gtk_widget_set_can_focus(h.canvas, TRUE);
  gtk_widget_add_events(h.canvas, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_KEY_PRESS_MASK |
                                      GDK_KEY_RELEASE_MASK);
  gtk_container_add(GTK_CONTAINER(overlay), h.canvas);
  h.layer = gtk_fixed_new();
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), h.layer);
  // The layer covers the whole canvas, so without pass-through it would take the clicks meant for
  // the canvas.
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), h.layer, TRUE);
  gtk_window_set_resizable(GTK_WINDOW(h.gtkWindow), (style & kWindowStyleMaskResizable) != 0);
  gtk_window_set_decorated(GTK_WINDOW(h.gtkWindow), (style & kWindowStyleMaskTitled) != 0);

  g_signal_connect(h.canvas, "draw", G_CALLBACK(onDraw), &h);
  g_signal_connect(h.canvas, "button-press-event", G_CALLBACK(onButton), &h);
  g_signal_connect(h.canvas, "button-release-event", G_CALLBACK(onButton), &h);
  g_signal_connect(h.canvas, "size-allocate", G_CALLBACK(onCanvasAllocated), &h);
  g_signal_connect(h.gtkWindow, "key-press-event", G_CALLBACK(onKey), &h);
  g_signal_connect(h.gtkWindow, "key-release-event", G_CALLBACK(onKey), &h);
  g_signal_connect(h.gtkWindow, "delete-event", G_CALLBACK(onDelete), &h);
  g_signal_connect(h.gtkWindow, "focus-in-event", G_CALLBACK(onFocusIn), &h);
  g_signal_connect(h.gtkWindow, "window-state-event", G_CALLBACK(onWindowState), &h);
  // Shows the contents but not the window itself, which sync shows after giving it a place and
  // size.
  gtk_widget_show_all(box);
  auto& slot = backend().hosts[&window];
  // Moving the pointer does not move the Host, so h and the address given to the signals stay
  // valid.
  slot = std::move(host);
  return h;
}

// Applies the model's frame to GTK, turning the bottom-left origin into a top-left one: on a
// screen 1080 high, a frame whose top is at 900 lands at y = 180.
void placeWindow(Host& host, const Window& window) {
  const Rect frame = window.frame();
  host.shownFrame = frame;
  int menuHeight = 0;
  // The model's frame covers only the canvas, so the bar's height is added: 400 with a bar of 25
  // asks for 425.
  if (host.menuBar) gtk_widget_get_preferred_height(host.menuBar, nullptr, &menuHeight);
  gtk_window_resize(GTK_WINDOW(host.gtkWindow), std::max(1, static_cast<int>(frame.width())),
                    std::max(1, static_cast<int>(frame.height()) + menuHeight));
  // A window that cannot be resized takes the size its content asks for.
  if (!(window.styleMask() & kWindowStyleMaskResizable)) {
    gtk_widget_set_size_request(host.canvas, static_cast<int>(frame.width()), static_cast<int>(frame.height()));
  }
  // The top stays on the screen, as the platform keeps a title bar there: a window manager
  // honours a shown window's move above the top edge, and the window is then out of reach.
  gtk_window_move(GTK_WINDOW(host.gtkWindow), static_cast<int>(frame.minX()),
                  std::max(0, static_cast<int>(screenHeight() - frame.maxY())));
}

// Makes the GTK window match the model window, and may be called at any time and repeatedly. It
// hides, creates, places, shows, iconifies or presents only where the host's records differ from
// the model.
void sync(Window& window) {
  Host* host = hostOf(window);
  // A hidden application shows none of its windows, which stay ordered in until it unhides.
  if (!window.isVisible() || window.isClosed() || Application::sharedApplication()->isHidden()) {
    if (host && host->shown) {
      // With both flags cleared, the next showing places the window afresh and presents it if it
      // is key.
      host->shown = false;
      host->key = false;
      gtk_widget_hide(host->gtkWindow);
    }
    return;
  }
  if (!host) host = &makeHost(window);
  gtk_window_set_title(GTK_WINDOW(host->gtkWindow), window.title().c_str());
  auto app = Application::sharedApplication();
  gtk_window_set_modal(GTK_WINDOW(host->gtkWindow), app->modalWindow().get() == &window);
  if (auto parent = window.parentWindow()) {
    // A parent that has no host yet is passed over; a later sync of this window makes the link.
    if (Host* parentHost = hostOf(*parent)) gtk_window_set_transient_for(GTK_WINDOW(host->gtkWindow), GTK_WINDOW(parentHost->gtkWindow));
  }
  syncMenuBar(*host);
  if (!host->shown || !(host->shownFrame == window.frame())) placeWindow(*host, window);
  if (!host->shown) {
    // Set before the call because showing can allocate the canvas and lead back here; the inner
    // call must not show the window a second time.
    host->shown = true;
    gtk_widget_show(host->gtkWindow);
  }
  // The iconified record is not changed here: onWindowState updates it when the desktop reports
  // the change.
  if (window.isMiniaturized() != host->iconified) {
    if (window.isMiniaturized()) {
      gtk_window_iconify(GTK_WINDOW(host->gtkWindow));
    } else {
      gtk_window_deiconify(GTK_WINDOW(host->gtkWindow));
    }
  }
  // Showing may come back here (a first allocation); the window is presented once it is realized.
  if (!window.isKeyWindow()) {
    // Forgetting the key state lets the window be presented again when it next becomes key.
    host->key = false;
  } else if (!host->key && gtk_widget_get_realized(host->gtkWindow)) {
    gtk_window_present(GTK_WINDOW(host->gtkWindow));
    host->key = true;
  }
  gtk_widget_queue_draw(host->canvas);
  ModelWatch::schedule();
}

// After outside work: what changed in the model shows at once.
void modelPass() {
  for (auto& [key, host] : backend().hosts) {
    auto window = host->window.lock();
    if (window && host->shown) {
      syncMenuBar(*host);
      bool needsDisplay = false;
      // A change is noticed in two ways, by a view that asks for display or by a digest that
      // differs from the last pass; either one queues a redraw.
      const std::size_t digest = ModelWatch::appearanceDigest(*window, &needsDisplay);
      if (needsDisplay || digest != host->shownDigest) gtk_widget_queue_draw(host->canvas);
      host->shownDigest = digest;
    }
    // Runs for hidden windows too, outside the test above.
    Accessibility::sync(host->canvas);
  }
  StatusIndicators::sync();
  PlainMenuItems::sync();
}

// ----- alerts and tracked menus

GtkWindow* keyHostWindow() {
  // The main window stands in when there is no key window. Null means that no suitable host is on
  // screen, and callers then go without a parent.
  auto key = Application::sharedApplication()->keyWindow();
  if (!key) key = Application::sharedApplication()->mainWindow();
  Host* host = key ? hostOf(*key) : nullptr;
  return host && host->shown ? GTK_WINDOW(host->gtkWindow) : nullptr;
}

// Shows the alert as a modal dialog and waits in a nested run loop, which keeps GTK and the
// program's own handlers served. The result is kAlertFirstButtonReturn plus the index of the
// chosen button.
long runAlert(const Alert& alert) {
  const auto buttons = alert.buttons();
  GtkMessageType type = alert.alertStyle() == AlertStyle::Critical ? GTK_MESSAGE_ERROR
                        : alert.alertStyle() == AlertStyle::Informational ? GTK_MESSAGE_INFO
                                                                          : GTK_MESSAGE_WARNING;
  // The text goes through "%s" so that a percent sign in it is not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(keyHostWindow(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                             alert.messageText().c_str());
  if (!alert.informativeText().empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", alert.informativeText().c_str());
  }
  // The first button is the default one and sits at the right end, as on the platform.
  for (size_t index = buttons.size(); index-- > 0;) {
    // Each button's response is its index in the model, whatever the order of adding: three
    // buttons are added as 2, 1, 0, and the first still answers 0.
    gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[index]->title().c_str(), static_cast<gint>(index));
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  // Marks "no answer yet". Zero and up are buttons and GTK's own responses are small negative
  // numbers, so neither can be mistaken for it.
  gint response = G_MININT;
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, gint id, gpointer data) { *static_cast<gint*>(data) = id; }),
                   &response);
  gtk_widget_show_all(dialog);
  while (response == G_MININT) {
    // The hour is no time limit for the user: the outer loop simply waits again.
    foundation::RunLoop::main().runUntil([&] { return response != G_MININT; }, std::chrono::hours(1));
  }
  gtk_widget_destroy(dialog);
  if (response < 0) {
    // Escape or the window's close box: the "Cancel" button if there is one, else the last.
    long cancel = static_cast<long>(buttons.size()) - 1;
    // The title must match exactly. With "OK" and "Cancel", Escape gives index 1, the same as
    // clicking "Cancel".
    for (size_t index = 0; index < buttons.size(); ++index) {
      if (buttons[index]->title() == "Cancel") cancel = static_cast<long>(index);
    }
    response = static_cast<gint>(cancel);
  }
  refreshAll();
  return kAlertFirstButtonReturn + response;
}

// Shows a pop-up menu, waits until it closes and returns the chosen item, or null when it was
// dismissed. Unlike the bar's menus, the whole tree is built beforehand, submenus included.
std::shared_ptr<MenuItem> trackMenu(Menu& menu) {
  GtkWidget* gtkMenu = gtk_menu_new();
  g_object_ref_sink(gtkMenu);
  std::shared_ptr<MenuItem> chosen;
  bool done = false;
  // Chosen items are noted here instead of sent: the model sends the action itself.
  std::vector<std::pair<GtkWidget*, std::shared_ptr<MenuItem>>> widgets;
  // A std::function because the lambda calls itself for submenus.
  std::function<void(GtkWidget*, Menu&)> fill = [&](GtkWidget* shell, Menu& model) {
    for (const auto& item : model.items()) {
      // An item with a view is listed by its title; without one there is nothing to show.
      if (item->isHidden() || (item->view() && item->title().empty())) continue;
      GtkWidget* widget;
      if (item->isSeparatorItem()) {
        widget = gtk_separator_menu_item_new();
      } else {
        widget = item->state() != 0 ? gtk_check_menu_item_new_with_label(item->title().c_str())
                                    : gtk_menu_item_new_with_label(item->title().c_str());
        // Ticked before "activate" is connected, as this call emits that signal and would mark the
        // item as chosen.
        if (item->state() != 0) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item->state() == 1);
        gtk_widget_set_sensitive(widget, item->isEnabled());
        if (auto submenu = item->submenu()) {
          submenu->update();
          GtkWidget* gtkSubmenu = gtk_menu_new();
          fill(gtkSubmenu, *submenu);
          gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), gtkSubmenu);
        } else {
          // Only items without a submenu are recorded, so opening a submenu cannot count as a
          // choice.
          widgets.emplace_back(widget, item);
          g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* activated, gpointer data) {
                             g_object_set_data(G_OBJECT(activated), "quellora-chosen", GINT_TO_POINTER(1));
                             (void)data;
                           }),
                           nullptr);
        }
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(shell), widget);
    }
  };
  fill(gtkMenu, menu);
  gtk_widget_show_all(gtkMenu);
  g_signal_connect(gtkMenu, "deactivate", G_CALLBACK(+[](GtkMenuShell*, gpointer data) { *static_cast<bool*>(data) = true; }),
                   &done);
  GtkWindow* parent = keyHostWindow();
  const Point location = menu.lastPopUpLocation();
  if (parent) {
    Host* host = hostOf(*Application::sharedApplication()->keyWindow());
    GtkWidget* canvas = host ? host->canvas : GTK_WIDGET(parent);
    // The pop-up point is measured from the bottom of the canvas: at height 400, y = 380 becomes
    // 20 from the top.
    GdkRectangle at{static_cast<int>(location.x), gtk_widget_get_allocated_height(canvas) - static_cast<int>(location.y), 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(gtkMenu), gtk_widget_get_window(canvas), &at, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
  } else {
    gtk_menu_popup_at_pointer(GTK_MENU(gtkMenu), nullptr);
  }
  // If the menu could not be shown, no "deactivate" will follow and the loop below would not end.
  if (!gtk_widget_get_visible(gtkMenu)) done = true;
  while (!done) foundation::RunLoop::main().runUntil([&] { return done; }, std::chrono::hours(1));
  // "activate" comes after "deactivate": let GTK finish the selection first.
  foundation::RunLoop::main().runFor(std::chrono::milliseconds(20));
  for (const auto& [widget, item] : widgets) {
    // The marks are on the widgets, so they must be read before the menu is destroyed.
    if (g_object_get_data(G_OBJECT(widget), "quellora-chosen")) chosen = item;
  }
  gtk_widget_destroy(gtkMenu);
  // Drops the reference taken at creation, which kept the menu alive through the nested loop.
  g_object_unref(gtkMenu);
  return chosen;
}

}  // namespace

// Starts GTK once and connects the model to it; further calls return true at once. On false, none
// of the model's hooks are installed.
bool GtkPresenter::startIfDisplayed() {
  Backend& b = backend();
  if (b.running) return true;
  const char* forced = std::getenv("QUELLORA_HEADLESS");
  if (forced && std::strcmp(forced, "1") == 0) return false;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return false;
  // Other programs' windows are embedded through X11.
  gdk_set_allowed_backends("x11");
  // Like the choice of backend, this has to precede gtk_init_check, which opens the display.
  g_set_prgname("quellora");
  // The checking variant reports failure instead of ending the process, so the program can go on
  // without an interface.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no interface shown: the display \"%s\" does not answer\n", display);
    return false;
  }
  b.running = true;
  GlibLoop::start();
  // What is held at launch (Shift opens the start page) is known before the first event.
  Event::setCurrentModifierFlags(heldModifierFlags());
  // A display may name no primary monitor, in which case the first one is used. The size has to be
  // known before any window is placed, since placeWindow measures from the screen's height.
  if (GdkMonitor* monitor = gdk_display_get_primary_monitor(gdk_display_get_default())) {
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    Window::setScreenSize(Size{static_cast<double>(geometry.width), static_cast<double>(geometry.height)});
  } else if (GdkMonitor* first = gdk_display_get_monitor(gdk_display_get_default(), 0)) {
    GdkRectangle geometry;
    gdk_monitor_get_geometry(first, &geometry);
    Window::setScreenSize(Size{static_cast<double>(geometry.width), static_cast<double>(geometry.height)});
  }
  // Titled windows are decorated: the window manager draws their title and buttons.
  Window::setDesktopDrawsFrames(true);
  auto app = Application::sharedApplication();
  app->setAlertResponder(runAlert);
  // Modal windows are shown and answered by the person using them.
  app->setModalWindowResponder([](Window& window) { sync(window); });
  app->setMenuResponder(trackMenu);
  // From here on, the model's own presentation changes lead to sync.
  Window::setPresentationObserver([](Window& window) { sync(window); });
  // Hiding the application changes no window's own visibility, so all windows are synced and sync
  // itself asks whether the application is hidden.
  for (const auto* name : {&kApplicationDidHideNotification, &kApplicationDidUnhideNotification}) {
    foundation::NotificationCenter::defaultCenter().addObserver(*name, app.get(), [](const foundation::Notification&) {
      for (const auto& window : Application::sharedApplication()->windows()) sync(*window);
    });
  }
  // Windows ordered in before the start had no observer to show them, so they are caught up here.
  for (const auto& window : app->windows()) sync(*window);
  StatusIndicators::sync();
  ModelWatch::start(modelPass);
  return true;
}

bool GtkPresenter::isRunning() { return backend().running; }

// Null until the window has first been shown, since sync creates the host only then.
GtkWidget* GtkPresenter::hostWindowFor(const Window& window) {
  Host* host = hostOf(window);
  return host ? host->gtkWindow : nullptr;
}

// The container that lies over the canvas, for native widgets placed on top of the drawn views.
// Null under the same condition as hostWindowFor.
GtkWidget* GtkPresenter::layerFor(const Window& window) {
  Host* host = hostOf(window);
  return host ? host->layer : nullptr;
}

}  // namespace appkit::gtk
