/*
 * Reads the X focus window and climbs its parents until one carries a class, over the caller's
 * connection or over one that each thread keeps for itself. The kept connection is replaced before
 * a query when it is lost or $DISPLAY has changed.
 */
#include "FocusedWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <memory>

#include "XConnection.h"

namespace hotkeys {

std::optional<WindowClass> FocusedWindow::windowClass(XConnection& connection) {
  Display* display = connection.display();
  Window focus = None;
  int revertTo = 0;
  XGetInputFocus(display, &focus, &revertTo);
  const Window root = DefaultRootWindow(display);
  std::optional<WindowClass> found;
  // With no focus, or focus that follows the pointer, the body is not entered; reaching the root
  // ends the climb, so a class on the root itself is not used.
  for (Window window = focus; window != None && window != PointerRoot && window != root && !found;) {
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint)) {
      // Either name may be null; both are copied before Xlib's memory is freed.
      found = WindowClass{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      break;
    }
    Window treeRoot = None, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &treeRoot, &parent, &children, &count)) break;
    if (children) XFree(children);
    window = parent;
  }
  // A window that went away on the way up leaves an error behind; the answer is then none.
  if (connection.syncAndTakeError() != 0) return std::nullopt;
  return found;
}

std::optional<WindowClass> FocusedWindow::windowClassOnDisplay() {
  thread_local std::unique_ptr<XConnection> connection;
  thread_local std::string connectedTo;
  const char* name = std::getenv("DISPLAY");
  const std::string wanted = name ? name : "";
  if (connection && (connection->isLost() || connectedTo != wanted)) connection.reset();
  if (!connection) {
    connection = XConnection::open();
    connectedTo = wanted;
  }
  if (!connection) return std::nullopt;
  return windowClass(*connection);
}

}  // namespace hotkeys
