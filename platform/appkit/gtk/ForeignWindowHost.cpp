/*
 * Embeds another program's top-level X window in the area of a model view. A timer drives poll(),
 * which finds the window, has the window manager release it, reparents it into a native GTK
 * drawing area and waits until it stays there; finish() then stops the timer and reports the
 * outcome. From then on layout(), scheduled by each drawing of the layer, keeps the area on the
 * view's frame, and hostEvent() handles the clicks and shortcuts grabbed on the area's X window.
 * All of it shares one State, whose address is handed to GLib and GTK callbacks, so ~State removes
 * the sources and detaches the widgets.
 */
#include "ForeignWindowHost.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <utility>

#include "../Application.h"
#include "../Menu.h"
#include "../MenuItem.h"
#include "../View.h"
#include "../Window.h"
#include "GdkKeys.h"
#include "GtkPresenter.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the model's names.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace appkit::gtk {

namespace {

// How often the window's arrival and the window manager's letting go of it are looked for.
constexpr guint kPollMilliseconds = 50;
// One limit for the whole way from creation to embedding, not for the search alone.
constexpr std::chrono::seconds kFindTimeout{20};
// A reparented window must stay put for this many polls: a window manager may still take it back.
constexpr int kSettledPolls = 3;
// The first reparenting counts too: when the fifth is undone, poll() gives up.
constexpr int kMaximumReparents = 5;
// The modifiers that change no shortcut: Lock and NumLock (Mod2). A grab is made with each.
constexpr unsigned kIgnoredModifiers[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
// The state bits compared when a key arrives; Lock and NumLock are left out, so a shortcut matches
// whether or not they are on.
constexpr unsigned kShortcutModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// Foreign windows already taken, so that two hosts never take the same one.
std::set<::Window>& adoptedWindows() {
  // Allocated once and not deleted, so the set outlives any static object destroyed at exit.
  static auto* windows = new std::set<::Window>;
  return *windows;
}

// Command becomes Control and the model's Control becomes Mod4, so Command+Shift gives ControlMask
// | ShiftMask. Grabs and arriving keys both go through this mapping and must agree on it.
unsigned xModifiers(ModifierFlags flags) {
  unsigned mods = 0;
  if (flags & kEventModifierFlagShift) mods |= ShiftMask;
  if (flags & kEventModifierFlagCommand) mods |= ControlMask;
  if (flags & kEventModifierFlagOption) mods |= Mod1Mask;
  if (flags & kEventModifierFlagControl) mods |= Mod4Mask;
  return mods;
}

// The ordering serves the sort in wantedGrabs(), and equality serves both its removal of
// duplicates and the comparison in syncGrabs().
struct Grab {
  KeyCode keycode;
  unsigned modifiers;
  bool operator<(const Grab& other) const {
    return std::pair(keycode, modifiers) < std::pair(other.keycode, other.modifiers);
  }
  bool operator==(const Grab& other) const { return keycode == other.keycode && modifiers == other.modifiers; }
};

// Whether a shown view in front of `view` (added after it or after one of its ancestors)
// overlaps it: the model's drawing shows there, which the foreign window on top would hide.
bool isCovered(const View& view) {
  // Rectangles are compared in window coordinates, the one system shared by views at different
  // depths.
  const Rect area = view.convertRectToView(view.bounds(), nullptr);
  const View* level = &view;
  // Climbs to the root, looking at each level just at the siblings after the current one. With
  // children [A, view, B], B can cover the view and A cannot. A hidden ancestor is not noticed
  // here; layout() tests for that itself.
  for (auto parent = view.superview(); parent; level = parent.get(), parent = parent->superview()) {
    const auto& siblings = parent->subviews();
    auto in = std::find_if(siblings.begin(), siblings.end(), [&](const auto& sibling) { return sibling.get() == level; });
    if (in == siblings.end()) continue;
    for (++in; in != siblings.end(); ++in) {
      const View& sibling = **in;
      if (!sibling.isHidden() && sibling.convertRectToView(sibling.bounds(), nullptr).intersects(area)) return true;
    }
  }
  return false;
}

}  // namespace

// Everything the callbacks work on. It lives on the heap and must keep its address, because the
// timer, the idle source, the signals, the event filter and the weak pointers all refer to it.
struct ForeignWindowHost::State {
  // Weak, so the host does not keep the view alive; each use locks it and copes with null.
  std::weak_ptr<View> view;
  pid_t pid = 0;
  std::string windowClass;
  std::string title;
  std::function<void(bool)> done;

  // Normally runs Finding, Withdrawing, Settling, Embedded. Settling falls back to Withdrawing
  // when the window is taken away again, and finish(false) leads to Failed from wherever it
  // stands.
  enum class Phase { Finding, Withdrawing, Settling, Embedded, Failed } phase = Phase::Finding;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + kFindTimeout;
  int settledPolls = 0;
  int reparents = 0;
  // Remembers a focus request made before the window is embedded; embedded() carries it out.
  bool wantsFocus = false;

  Display* display = nullptr;
  ::Window foreign = 0;
  GtkWidget* layer = nullptr;     // weak: the GTK window's layer the area sits in
  GtkWidget* canvas = nullptr;    // weak: the model's drawing beneath it
  GtkWidget* toplevel = nullptr;  // weak
  GtkWidget* area = nullptr;      // owned (one reference)
  GtkGesture* controlClick = nullptr;
  // The last frame given to the area. The values of -1 match no wanted size, as those are at least
  // 1, so the first layout sets the size.
  GdkRectangle placed{-1, -1, -1, -1};
  guint pollSource = 0;
  guint layoutSource = 0;

  std::vector<Key> forwardedKeys;
  std::function<void(const Event&)> forwardedHandler;
  // The grabs last requested on the host window, kept so that a layout that changes nothing sends
  // no grab requests.
  std::vector<Grab> grabs;

  ~State();
  void poll();
  void scheduleLayout();
  void layout();
  bool attachToWindow();
  void detachFromWindow();
  ::Window findWindow();
  bool isChildOfRootWithoutState(::Window window);
  ::Window parentOf(::Window window);
  ::Window hostWindow() const;
  void embedded();
  void finish(bool adopted);
  void focusForeign();
  bool foreignHasFocus();
  void syncGrabs();
  std::vector<Grab> wantedGrabs();
  void keyFromForeign(const XKeyEvent& event);
  std::string stringProperty(::Window window, const char* name);
  long cardinalProperty(::Window window, const char* name);
};

namespace {

gboolean pollTick(gpointer data) {
  static_cast<ForeignWindowHost::State*>(data)->poll();
  // When poll() has finished, finish() has already removed the source, and this result no longer
  // matters. The state is not read after poll(), as the callback may have destroyed it.
  return G_SOURCE_CONTINUE;
}

gboolean layoutIdle(gpointer data) {
  auto* state = static_cast<ForeignWindowHost::State*>(data);
  // Cleared before the layout, so a drawing that happens meanwhile can schedule another pass and
  // ~State does not remove a source that is already ending.
  state->layoutSource = 0;
  state->layout();
  return G_SOURCE_REMOVE;
}

gboolean layerDrawn(GtkWidget*, cairo_t*, gpointer data) {
  // The layer is drawn over every drawing of the model's, which follows every change of its
  // frames; the host follows the drawing.
  static_cast<ForeignWindowHost::State*>(data)->scheduleLayout();
  // FALSE lets the layer go on drawing its children.
  return FALSE;
}

// Keeps the foreign window filling the area whenever GTK gives the area a new size. X refuses a
// width or height of 0, hence the minimum of 1.
void areaAllocated(GtkWidget*, GdkRectangle* allocation, gpointer data) {
  auto* state = static_cast<ForeignWindowHost::State*>(data);
  if (!state->foreign || state->phase == ForeignWindowHost::State::Phase::Finding) return;
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  XMoveResizeWindow(state->display, state->foreign, 0, 0, static_cast<unsigned>(std::max(1, allocation->width)),
                    static_cast<unsigned>(std::max(1, allocation->height)));
  gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
}

// Sees raw X events before GDK translates them. The grabs are made on the host window with
// owner_events False, so their events name the host even though the pointer or keyboard is in the
// foreign window inside it.
GdkFilterReturn hostEvent(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* state = static_cast<ForeignWindowHost::State*>(data);
  XEvent* event = static_cast<XEvent*>(xevent);
  const ::Window host = state->hostWindow();
  if (event->type == ButtonPress && event->xbutton.window == host) {
    // The click that gives the page the keyboard goes on to the page.
    if (auto view = state->view.lock()) {
      if (auto window = view->window(); window && !window->isKeyWindow()) window->makeKeyWindow();
    }
    state->focusForeign();
    // The synchronous grab has frozen the pointer; without this call it would stay frozen.
    // ReplayPointer hands the same click to the window beneath, and the flush sends the request at
    // once.
    XAllowEvents(state->display, ReplayPointer, event->xbutton.time);
    XFlush(state->display);
    return GDK_FILTER_REMOVE;
  }
  if ((event->type == KeyPress || event->type == KeyRelease) && event->xkey.window == host) {
    state->keyFromForeign(event->xkey);
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

// Runs in the capture phase, before the widget under the pointer handles the press, and does not
// claim the gesture, so the click still reaches that widget.
void controlPressed(GtkGestureMultiPress*, gint, gdouble, gdouble, gpointer data) {
  auto* state = static_cast<ForeignWindowHost::State*>(data);
  if (!state->toplevel || !state->foreignHasFocus()) return;
  // A click in the program's own controls takes the keyboard back from the page.
  GdkWindow* top = gtk_widget_get_window(state->toplevel);
  if (!top) return;
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  XSetInputFocus(state->display, gdk_x11_window_get_xid(top), RevertToParent, CurrentTime);
  gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
}

}  // namespace

// The sources go first, as they hold a bare pointer to this state.
ForeignWindowHost::State::~State() {
  if (pollSource) g_source_remove(pollSource);
  if (layoutSource) g_source_remove(layoutSource);
  detachFromWindow();
}

::Window ForeignWindowHost::State::hostWindow() const {
  // Gives 0 while the area is missing or unrealized; callers in detachFromWindow() rely on that to
  // skip the X requests.
  GdkWindow* window = area ? gtk_widget_get_window(area) : nullptr;
  return window ? gdk_x11_window_get_xid(window) : 0;
}

std::string ForeignWindowHost::State::stringProperty(::Window window, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string value;
  // The length is counted in 32-bit units, so up to 4096 bytes are read and a longer text is cut
  // there. Any property type is accepted as long as its items are bytes, which covers both UTF-8
  // and older text properties.
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False, AnyPropertyType, &type,
                         &format, &count, &after, &data) == Success &&
      data && format == 8) {
    value.assign(reinterpret_cast<char*>(data), count);
  }
  if (data) XFree(data);
  return value;
}

long ForeignWindowHost::State::cardinalProperty(::Window window, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // Stands for a property that is missing or has another type; it equals no real process id, so
  // such a window fails the match in findWindow().
  long value = -1;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) == Success &&
      data && format == 32 && count == 1) {
    // Xlib returns items of format 32 as longs, which take 8 bytes on 64-bit Linux, so the data
    // must be read as unsigned long and not as a 32-bit type.
    value = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data) XFree(data);
  return value;
}

::Window ForeignWindowHost::State::parentOf(::Window window) {
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  // A window that no longer exists gives 0, which ends the climb in foreignHasFocus() and matches
  // neither the root nor a realized host.
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
  if (children) XFree(children);
  return parent;
}

// Under a window manager the top-level window sits in the manager's frame: two levels are searched.
::Window ForeignWindowHost::State::findWindow() {
  std::vector<::Window> candidates;
  std::vector<::Window> level = {DefaultRootWindow(display)};
  for (int depth = 0; depth < 2; ++depth) {
    std::vector<::Window> next;
    for (::Window parent : level) {
      ::Window root = 0, up = 0, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(display, parent, &root, &up, &children, &count)) continue;
      next.insert(next.end(), children, children + count);
      if (children) XFree(children);
    }
    // Children of the root come before windows one level down, so a match directly under the root
    // is preferred.
    candidates.insert(candidates.end(), next.begin(), next.end());
    level = std::move(next);
  }
  for (::Window candidate : candidates) {
    // Process, class and title must all match exactly. Several windows of one process can share
    // all three, and the set of adopted windows then lets each host take a different one.
    if (adoptedWindows().count(candidate)) continue;
    if (cardinalProperty(candidate, "_NET_WM_PID") != pid) continue;
    XClassHint hint{};
    if (!XGetClassHint(display, candidate, &hint)) continue;
    const bool sameClass = hint.res_class && windowClass == hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    if (!sameClass) continue;
    std::string name = stringProperty(candidate, "_NET_WM_NAME");
    // The older property is consulted just when the newer one is missing or empty.
    if (name.empty()) name = stringProperty(candidate, "WM_NAME");
    if (name == title) return candidate;
  }
  return 0;
}

// Tells when the window manager has let go: the window is back under the root, and its WM_STATE is
// either gone or says withdrawn. Both are needed, since a manager that does not use frames leaves
// a managed window directly under the root.
bool ForeignWindowHost::State::isChildOfRootWithoutState(::Window window) {
  if (parentOf(window) != DefaultRootWindow(display)) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom wmState = XInternAtom(display, "WM_STATE", False);
  bool withdrawn = true;
  if (XGetWindowProperty(display, window, wmState, 0, 2, False, wmState, &type, &format, &count, &after, &data) ==
          Success &&
      data && format == 32 && count >= 1) {
    withdrawn = *reinterpret_cast<unsigned long*>(data) == WithdrawnState;
  }
  if (data) XFree(data);
  return withdrawn;
}

bool ForeignWindowHost::State::attachToWindow() {
  auto model = view.lock();
  auto window = model ? model->window() : nullptr;
  GtkWidget* windowLayer = window ? GtkPresenter::layerFor(*window) : nullptr;
  if (!windowLayer) return false;
  // Called on every poll, so the usual case must do nothing. A view that has moved to another
  // window has another layer, and everything is then built anew there.
  if (windowLayer == layer) return true;
  detachFromWindow();
  layer = windowLayer;
  // Weak pointers become null when GTK destroys the widget, so later code can test these fields
  // instead of using a dead widget.
  g_object_add_weak_pointer(G_OBJECT(layer), reinterpret_cast<gpointer*>(&layer));
  canvas = gtk_bin_get_child(GTK_BIN(gtk_widget_get_parent(layer)));
  g_object_add_weak_pointer(G_OBJECT(canvas), reinterpret_cast<gpointer*>(&canvas));
  // Not the canvas's own signal: the model's drawing ends its emission.
  g_signal_connect(layer, "draw", G_CALLBACK(layerDrawn), this);
  toplevel = gtk_widget_get_toplevel(layer);
  g_object_add_weak_pointer(G_OBJECT(toplevel), reinterpret_cast<gpointer*>(&toplevel));
  controlClick = gtk_gesture_multi_press_new(toplevel);
  // Button 0 means any button.
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(controlClick), 0);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(controlClick), GTK_PHASE_CAPTURE);
  g_signal_connect(controlClick, "pressed", G_CALLBACK(controlPressed), this);

  area = gtk_drawing_area_new();
  // Takes a reference of its own, so the area stays valid when its container drops it;
  // detachFromWindow() gives it back.
  g_object_ref_sink(area);
  gtk_widget_set_size_request(area, 1, 1);
  g_signal_connect(area, "size-allocate", G_CALLBACK(areaAllocated), this);
  gtk_fixed_put(GTK_FIXED(layer), area, 0, 0);
  // Shown from the start as its native window is: hiding it then takes the foreign window away.
  gtk_widget_show(area);
  placed = GdkRectangle{-1, -1, -1, -1};
  // The area needs an X window of its own to be a parent for the foreign one. Realizing creates
  // the GDK window, and gdk_window_ensure_native backs it with an X window.
  gtk_widget_realize(area);
  GdkWindow* native = gtk_widget_get_window(area);
  if (!native || !gdk_window_ensure_native(native)) {
    std::fprintf(stderr, "no native window to hold another program's window\n");
    return false;
  }
  gdk_window_add_filter(native, hostEvent, this);
  layout();
  return true;
}

// Undoes attachToWindow() and can be called when nothing is attached. The order matters: X
// destroys children along with their parent, so the foreign window must leave the host before the
// area is destroyed.
void ForeignWindowHost::State::detachFromWindow() {
  GdkDisplay* gdkDisplay = gdk_display_get_default();
  if (area) {
    const ::Window host = hostWindow();
    gdk_x11_display_error_trap_push(gdkDisplay);
    if (host) {
      XUngrabButton(display, AnyButton, AnyModifier, host);
      XUngrabKey(display, AnyKey, AnyModifier, host);
    }
    // Back to the root, unmapped: the window's own program ends it, not the host's going.
    if (foreign && host && parentOf(foreign) == host) {
      XUnmapWindow(display, foreign);
      XReparentWindow(display, foreign, DefaultRootWindow(display), 0, 0);
    }
    // Makes the server carry out the reparenting before the area goes, and brings any errors in
    // while the trap is still set.
    XSync(display, False);
    gdk_x11_display_error_trap_pop_ignored(gdkDisplay);
    if (GdkWindow* native = gtk_widget_get_window(area)) gdk_window_remove_filter(native, hostEvent, this);
    gtk_widget_destroy(area);
    g_object_unref(area);
    area = nullptr;
  }
  // The next host window starts with no grabs, so a remembered list would make syncGrabs() skip
  // them.
  grabs.clear();
  if (controlClick) {
    g_object_unref(controlClick);
    controlClick = nullptr;
  }
  if (canvas) {
    // The registrations point into this state and must be removed before it is freed.
    g_object_remove_weak_pointer(G_OBJECT(canvas), reinterpret_cast<gpointer*>(&canvas));
    canvas = nullptr;
  }
  if (toplevel) {
    g_object_remove_weak_pointer(G_OBJECT(toplevel), reinterpret_cast<gpointer*>(&toplevel));
    toplevel = nullptr;
  }
  if (layer) {
    g_signal_handlers_disconnect_by_data(layer, this);
    g_object_remove_weak_pointer(G_OBJECT(layer), reinterpret_cast<gpointer*>(&layer));
    layer = nullptr;
  }
}

// Many drawings before the next idle moment share one layout, and widgets are not moved in the
// middle of a drawing.
void ForeignWindowHost::State::scheduleLayout() {
  if (!layoutSource) layoutSource = g_idle_add(layoutIdle, this);
}

void ForeignWindowHost::State::layout() {
  auto model = view.lock();
  auto window = model ? model->window() : nullptr;
  if (!model || !window || !area || !canvas) return;
  // The view's frame is read after this, so that it is the current one.
  window->layoutIfNeeded();
  const Rect frame = model->convertRectToView(model->bounds(), nullptr);
  const int canvasHeight = gtk_widget_get_allocated_height(canvas);
  // The model measures y upwards from the bottom, GTK downwards from the top. With a canvas 600
  // high and a view whose top edge is at 560, the area is placed at y = 40.
  const GdkRectangle wanted{static_cast<int>(frame.minX()), canvasHeight - static_cast<int>(frame.maxY()),
                            std::max(1, static_cast<int>(frame.width())), std::max(1, static_cast<int>(frame.height()))};
  if (wanted.x != placed.x || wanted.y != placed.y) gtk_fixed_move(GTK_FIXED(layer), area, wanted.x, wanted.y);
  if (wanted.width != placed.width || wanted.height != placed.height) {
    gtk_widget_set_size_request(area, wanted.width, wanted.height);
  }
  placed = wanted;
  // What the model shows over the view (the bookmark chooser on the start page) stays in sight.
  const bool visible = !model->isHiddenOrHasHiddenAncestor() && !isCovered(*model);
  // Hiding the area unmaps its X window and with it the foreign window inside; the phase and the
  // parent stay as they are.
  if (visible != static_cast<bool>(gtk_widget_get_visible(area))) gtk_widget_set_visible(area, visible);
  // Menus can change their key equivalents at any time, so the grabs are compared again on each
  // layout.
  if (phase == Phase::Embedded) syncGrabs();
}

// One step per tick, moving on at most one phase. The host area must exist before the search, as
// the found window is to be put into it; until the view is in a window with a layer, the tick ends
// early and the next one tries again.
void ForeignWindowHost::State::poll() {
  if (std::chrono::steady_clock::now() > deadline) {
    std::fprintf(stderr, "the window of process %d (class %s) did not appear in time\n", static_cast<int>(pid),
                 windowClass.c_str());
    return finish(false);
  }
  if (!attachToWindow()) return;
  layout();
  GdkDisplay* gdkDisplay = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdkDisplay);
  switch (phase) {
    case Phase::Finding:
      if ((foreign = findWindow())) {
        // Claimed as soon as it is found, so another host's poll passes it over while it is being
        // moved.
        adoptedWindows().insert(foreign);
        // A window manager takes back a window reparented while it manages it: it lets go first.
        XWithdrawWindow(display, foreign, DefaultScreen(display));
        phase = Phase::Withdrawing;
      }
      break;
    case Phase::Withdrawing:
      if (isChildOfRootWithoutState(foreign)) {
        XReparentWindow(display, foreign, hostWindow(), 0, 0);
        // Takes the size from the last layout; a later change arrives through areaAllocated().
        XMoveResizeWindow(display, foreign, 0, 0, static_cast<unsigned>(std::max(1, placed.width)),
                          static_cast<unsigned>(std::max(1, placed.height)));
        XMapWindow(display, foreign);
        ++reparents;
        // The count starts again after each reparenting, so the three polls, about 150 ms, must
        // follow one another without the window being taken away.
        settledPolls = 0;
        phase = Phase::Settling;
      }
      break;
    case Phase::Settling:
      if (parentOf(foreign) != hostWindow()) {
        if (reparents >= kMaximumReparents) {
          // Each pushed trap must be popped, also on this early way out.
          gdk_x11_display_error_trap_pop_ignored(gdkDisplay);
          return finish(false);
        }
        XWithdrawWindow(display, foreign, DefaultScreen(display));
        phase = Phase::Withdrawing;
      } else if (++settledPolls >= kSettledPolls) {
        phase = Phase::Embedded;
      }
      break;
    case Phase::Embedded:
    case Phase::Failed:
      break;
  }
  XSync(display, False);
  // Errors in a poll that ends still in Finding do not matter, since other programs' windows may
  // close between being listed and being read. Once a window has been chosen, an error ends the
  // attempt.
  if (gdk_x11_display_error_trap_pop(gdkDisplay) != 0 && phase != Phase::Finding) {
    // The window went away while being moved.
    return finish(false);
  }
  if (phase == Phase::Embedded) embedded();
}

void ForeignWindowHost::State::embedded() {
  GdkDisplay* gdkDisplay = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdkDisplay);
  // Synchronous: the click is held until the keyboard has moved, then replayed to the page.
  XGrabButton(display, AnyButton, AnyModifier, hostWindow(), False, ButtonPressMask, GrabModeSync, GrabModeAsync,
              None, None);
  XSync(display, False);
  gdk_x11_display_error_trap_pop_ignored(gdkDisplay);
  syncGrabs();
  // Must come after the phase has become Embedded, or focusForeign() would just note the wish
  // again.
  if (wantsFocus) focusForeign();
  finish(true);
}

void ForeignWindowHost::State::finish(bool adopted) {
  if (pollSource) g_source_remove(pollSource);
  pollSource = 0;
  if (!adopted) phase = Phase::Failed;
  // The callback is emptied before it is called, so it runs at most once. It comes last, here and
  // in the callers, because it may destroy the host and this state with it.
  if (auto callback = std::exchange(done, nullptr)) callback(adopted);
}

void ForeignWindowHost::State::focusForeign() {
  wantsFocus = true;
  if (phase != Phase::Embedded) return;
  GdkDisplay* gdkDisplay = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdkDisplay);
  // X reports an error when the window is not viewable, as while the area is hidden; the trap
  // swallows it and the focus stays where it was.
  XSetInputFocus(display, foreign, RevertToParent, CurrentTime);
  XSync(display, False);
  gdk_x11_display_error_trap_pop_ignored(gdkDisplay);
}

bool ForeignWindowHost::State::foreignHasFocus() {
  if (phase != Phase::Embedded) return false;
  ::Window focused = 0;
  int revert = 0;
  GdkDisplay* gdkDisplay = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdkDisplay);
  XGetInputFocus(display, &focused, &revert);
  const ::Window root = DefaultRootWindow(display);
  while (focused && focused != PointerRoot && focused != root && focused != foreign) focused = parentOf(focused);
  gdk_x11_display_error_trap_pop_ignored(gdkDisplay);
  return focused == foreign;
}

// Lists the key and modifier combinations to be caught while the foreign window has the keyboard:
// the main menu's equivalents, submenus included, and the forwarded keys. The result is sorted and
// free of duplicates, so two lists can be compared directly.
std::vector<Grab> ForeignWindowHost::State::wantedGrabs() {
  std::vector<std::pair<guint, unsigned>> keys;  // key value, X modifiers
  std::function<void(const Menu&)> collect = [&](const Menu& menu) {
    for (const auto& item : menu.items()) {
      if (auto submenu = item->submenu()) collect(*submenu);
      if (item->isSeparatorItem() || item->keyEquivalent().empty()) continue;
      const guint keyval = acceleratorKey(item->keyEquivalent());
      ModifierFlags mask = item->keyEquivalentModifierMask();
      // An upper-case letter implies Shift: "S" with Command becomes the key s with ControlMask |
      // ShiftMask. The key value is lowered because the keycode search looks at the unshifted
      // level.
      if (item->keyEquivalent().size() == 1 && g_ascii_isupper(item->keyEquivalent()[0])) mask |= kEventModifierFlagShift;
      keys.emplace_back(gdk_keyval_to_lower(keyval), xModifiers(mask));
    }
  };
  if (auto mainMenu = Application::sharedApplication()->mainMenu()) collect(*mainMenu);
  for (const Key& key : forwardedKeys) {
    keys.emplace_back(gdk_keyval_to_lower(acceleratorKey(key.keyEquivalent)), xModifiers(key.modifiers));
  }

  std::vector<Grab> wanted;
  int minimum = 0, maximum = 0;
  XDisplayKeycodes(display, &minimum, &maximum);
  for (const auto& [keyval, modifiers] : keys) {
    // Plain and Shift-only keys are the page's typing.
    if (keyval == 0 || (modifiers & (ControlMask | Mod1Mask | Mod4Mask)) == 0) continue;
    // One key value can sit on several keys: each is grabbed.
    for (int code = minimum; code <= maximum; ++code) {
      if (XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), 0, 0) != keyval) continue;
      // X matches a grab's modifiers exactly, so Command+S takes four grabs: Control alone, with
      // Lock, with NumLock and with both, or 4, 6, 20 and 22 as masks.
      for (unsigned ignored : kIgnoredModifiers) wanted.push_back({static_cast<KeyCode>(code), modifiers | ignored});
    }
  }
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  return wanted;
}

void ForeignWindowHost::State::syncGrabs() {
  std::vector<Grab> wanted = wantedGrabs();
  if (wanted == grabs) return;
  const ::Window host = hostWindow();
  GdkDisplay* gdkDisplay = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdkDisplay);
  // Clears the old set first, so shortcuts that are no longer wanted go back to the page.
  XUngrabKey(display, AnyKey, AnyModifier, host);
  for (const Grab& grab : wanted) XGrabKey(display, grab.keycode, grab.modifiers, host, False, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  // A combination another client holds already stays theirs.
  if (const int error = gdk_x11_display_error_trap_pop(gdkDisplay)) {
    std::fprintf(stderr, "some shortcuts do not reach the program while a page has the keyboard (X error %d)\n", error);
  }
  // Stored even when some grabs failed, so the message is not repeated on every layout; they are
  // tried again when the wanted list changes.
  grabs = std::move(wanted);
}

// Forwarded keys go to their handler and take precedence over menu equivalents with the same
// combination; other grabbed keys are put into GDK's queue for the program's own window.
void ForeignWindowHost::State::keyFromForeign(const XKeyEvent& event) {
  GdkDisplay* gdkDisplay = gdk_display_get_default();
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdkDisplay);
  guint keyval = 0;
  // Just Shift is passed on, so Lock and Control do not alter the key value; it is compared in
  // lower case below.
  gdk_keymap_translate_keyboard_state(keymap, event.keycode, static_cast<GdkModifierType>(event.state & ShiftMask), 0,
                                      &keyval, nullptr, nullptr, nullptr);
  const bool press = event.type == KeyPress;
  const unsigned held = event.state & kShortcutModifiers;
  for (const Key& key : forwardedKeys) {
    if (gdk_keyval_to_lower(acceleratorKey(key.keyEquivalent)) != gdk_keyval_to_lower(keyval) ||
        xModifiers(key.modifiers) != held) {
      continue;
    }
    // As with the platform's Command combinations, only the press is reported.
    if (!press || !forwardedHandler) return;
    auto model = view.lock();
    if (auto modelEvent = keyEvent(true, keyval, event.state, model ? model->window() : nullptr)) {
      forwardedHandler(*modelEvent);
    }
    return;
  }
  // The menus' key equivalents: as if typed into the program's own window.
  GdkWindow* top = toplevel ? gtk_widget_get_window(toplevel) : nullptr;
  if (!top) return;
  GdkEvent* key = gdk_event_new(press ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
  // gdk_event_free releases the event's window and string, so the event needs a reference and an
  // allocated string of its own.
  key->key.window = GDK_WINDOW(g_object_ref(top));
  key->key.send_event = FALSE;
  key->key.time = static_cast<guint32>(event.time);
  key->key.state = event.state;
  key->key.keyval = keyval;
  key->key.hardware_keycode = static_cast<guint16>(event.keycode);
  key->key.string = g_strdup("");
  gdk_event_set_device(key, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdkDisplay)));
  // Queues a copy, so the event made here is still freed.
  gdk_event_put(key);
  gdk_event_free(key);
}

// Returns null without ever calling done when GTK is not running or there is no view. Otherwise
// the search starts from the main loop, so done cannot run before this returns, and it is not
// called at all if the host is destroyed first.
std::unique_ptr<ForeignWindowHost> ForeignWindowHost::create(const std::shared_ptr<View>& view, pid_t pid,
                                                             std::string windowClass, std::string title,
                                                             std::function<void(bool)> done) {
  if (!GtkPresenter::isRunning() || !view) return nullptr;
  auto state = std::make_unique<State>();
  state->view = view;
  state->pid = pid;
  state->windowClass = std::move(windowClass);
  state->title = std::move(title);
  state->done = std::move(done);
  state->display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  // The timer keeps the bare pointer; moving the unique_ptr below leaves the State at the same
  // address.
  state->pollSource = g_timeout_add(kPollMilliseconds, pollTick, state.get());
  return std::unique_ptr<ForeignWindowHost>(new ForeignWindowHost(std::move(state)));
}

ForeignWindowHost::ForeignWindowHost(std::unique_ptr<State> state) : _state(std::move(state)) {}

ForeignWindowHost::~ForeignWindowHost() {
  // Runs before _state is destroyed and lets another host adopt the window again.
  if (_state->foreign) adoptedWindows().erase(_state->foreign);
}

void ForeignWindowHost::focus() { _state->focusForeign(); }

// Replaces the earlier keys and handler. Before embedding they are just stored, and embedded()
// makes the grabs.
void ForeignWindowHost::setForwardedKeys(std::vector<Key> keys, std::function<void(const Event&)> handler) {
  _state->forwardedKeys = std::move(keys);
  _state->forwardedHandler = std::move(handler);
  if (_state->phase == State::Phase::Embedded) _state->syncGrabs();
}

}  // namespace appkit::gtk
