/*
 * Makes controls drawn on one GTK canvas visible to assistive technologies, with an ATK object for
 * each recognised view and toolbar item. The canvas carries a CanvasState listing these objects,
 * and sync() reconciles that list with the window's toolbar and view tree. Each object made there
 * gets a Node with weak links to the model, through which the ATK callbacks answer from live
 * values. Clicks, focus requests and slider moves are posted to the main queue and check again
 * there that the object is still in use. The Node also remembers what clients were last told, so a
 * later sync() signals just the differences; it has to run after model changes for clients to hear
 * of them.
 */
#include "Accessibility.h"

#include <atk/atk.h>
#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../Button.h"
#include "../Image.h"
#include "../ImageView.h"
#include "../PopUpButtonCell.h"
#include "../ProgressIndicator.h"
#include "../Slider.h"
#include "../TextField.h"
#include "../TextView.h"
#include "../Toolbar.h"
#include "../View.h"
#include "../Window.h"
#include "foundation/DispatchQueue.h"

namespace appkit::gtk {

namespace {

// The kind picks the ATK role, the GObject type and the states of an object. It is fixed when the
// object is made: a text field that turns from label to editable gets a new object at the next
// sync, because matches() compares kinds.
enum class Kind { PushButton, CheckBox, RadioButton, ToggleButton, PopUp, Label, Field, SecureField, Slider, Progress, Spinner, Image, ToolbarItem };

// The states that are announced when they change.
constexpr AtkStateType kTrackedStates[] = {ATK_STATE_ENABLED, ATK_STATE_SENSITIVE, ATK_STATE_CHECKED,
                                           ATK_STATE_FOCUSED, ATK_STATE_SHOWING,   ATK_STATE_VISIBLE,
                                           ATK_STATE_SELECTED, ATK_STATE_BUSY,     ATK_STATE_EDITABLE};
// Belongs to one accessible object and is deleted in its finalizer. The links to the model are
// weak because a client may keep the object long after the view or window has gone, and must not
// keep those alive.
struct Node {
  Kind kind = Kind::PushButton;
  // The address of the view or toolbar item, used for comparison and not dereferenced. An address
  // can be reused after a free, so matches() also compares the locked weak pointer.
  const void* key = nullptr;
  std::weak_ptr<View> view;
  std::weak_ptr<ToolbarItem> item;
  std::weak_ptr<Window> window;
  GtkWidget* canvas = nullptr;  // weak: cleared when the canvas goes
  bool defunct = false;
  // What the clients were last told.
  std::string name;
  // Kept in full because the text-remove signal has to carry the old text, which the model no
  // longer has by then.
  std::string text;
  double value = 0;
  // One bit per AtkStateType, at the position of its enum value, as stateBits() builds it.
  unsigned long states = 0;
};

// Attached to the canvas as object data and destroyed with it, so its lifetime needs no other
// owner.
struct CanvasState {
  std::weak_ptr<Window> window;
  // The position here is the child index clients see: toolbar items first, then views in
  // depth-first order.
  std::vector<AtkObject*> children;  // each holds a reference
};

CanvasState* canvasState(GtkWidget* canvas) {
  return canvas ? static_cast<CanvasState*>(g_object_get_data(G_OBJECT(canvas), "quellora-accessibility")) : nullptr;
}

// ----- GObject types

struct QuelloraViewAccessible {
  // GObject needs the parent instance as the first member; that is what makes the casts between
  // the two pointer types valid.
  AtkObject parent;
  // Null from construction until makeObject() attaches it, which is why the callbacks test the
  // result of nodeOf().
  Node* node;
};
struct QuelloraViewAccessibleClass {
  AtkObjectClass parentClass;
};

// Declared early because the definition needs the type function that the GObject macro further
// down creates.
Node* nodeOf(gpointer object);

// What the object stands for, or null once it is gone.
std::shared_ptr<View> liveView(const Node& node) { return node.defunct ? nullptr : node.view.lock(); }

// The view's own description, or its cell's.
std::string descriptionOf(const View& view) {
  if (!view.accessibilityDescription().empty()) return view.accessibilityDescription();
  auto* control = dynamic_cast<const Control*>(&view);
  return control ? control->cell()->accessibilityDescription() : "";
}

// The index of the node's toolbar item in `toolbar`, or -1 when it is gone from it.
long toolbarIndex(const Node& node, const Toolbar& toolbar) {
  auto item = node.item.lock();
  const auto& items = toolbar.items();
  const auto found = std::find(items.begin(), items.end(), item);
  // Testing the item as well keeps an expired one, which locks to null, from being reported as
  // found.
  return item && found != items.end() ? static_cast<long>(found - items.begin()) : -1;
}

// The label just left of a control on its row names it, as a person reads a form.
std::string rowLabel(const View& view) {
  auto superview = view.superview();
  if (!superview) return "";
  const Rect frame = view.frame();
  const TextField* nearest = nullptr;
  double nearestGap = 0;
  // Siblings share the superview's coordinates, so their frames can be compared without
  // conversion.
  for (const auto& sibling : superview->subviews()) {
    auto* label = dynamic_cast<const TextField*>(sibling.get());
    if (!label || label == &view || label->isEditable() || label->isHidden()) continue;
    const Rect other = label->frame();
    // For a control with minX 200 and y from 100 to 120, a label whose middle is at y 110 and
    // whose right edge is at 192 qualifies with a gap of 8. An overlap of up to one unit is
    // tolerated, so a right edge at 201 still counts and one at 202 does not.
    if (other.midY() < frame.minY() || other.midY() > frame.maxY() || other.maxX() > frame.minX() + 1) continue;
    const double gap = frame.minX() - other.maxX();
    // The strict comparison lets the earlier sibling win when two gaps are equal.
    if (!nearest || gap < nearestGap) {
      nearest = label;
      nearestGap = gap;
    }
  }
  return nearest ? nearest->stringValue() : "";
}

// Tries sources from most to least specific: the title, label text or placeholder, then the
// description, then for inputs the label on the same row, and last the identifier. A field with a
// placeholder is therefore named by it even when a label stands beside it. An empty label gets no
// identifier as its name, since that would be read out as if it were on screen.
std::string kindName(const Node& node) {
  if (node.kind == Kind::ToolbarItem) {
    auto item = node.item.lock();
    return item ? item->label() : "";
  }
  auto view = liveView(node);
  if (!view) return "";
  std::string name;
  if (auto* button = dynamic_cast<Button*>(view.get())) {
    name = button->title();
  } else if (node.kind == Kind::Label) {
    name = static_cast<TextField*>(view.get())->stringValue();
  } else if (auto* field = dynamic_cast<TextField*>(view.get())) {
    name = field->placeholderString();
  }
  if (name.empty()) name = descriptionOf(*view);
  if (name.empty() && (node.kind == Kind::Field || node.kind == Kind::SecureField || node.kind == Kind::Slider ||
                       node.kind == Kind::PopUp)) {
    name = rowLabel(*view);
  }
  if (name.empty() && node.kind != Kind::Label) name = view->identifier();
  return name;
}

// Secure fields fall into the default branch, so what is typed there reaches neither Node::text
// nor the text signals.
std::string textOf(const Node& node) {
  auto view = liveView(node);
  if (!view) return "";
  switch (node.kind) {
    case Kind::Label:
    case Kind::Field: {
      auto* field = static_cast<TextField*>(view.get());
      // During editing the editor's string is taken, so a sync in the middle of typing announces
      // what the editor holds.
      if (auto editor = field->currentEditor()) return editor->string();
      return field->stringValue();
    }
    default: return "";
  }
}

// The value (which 0), the minimum (which < 0) or the maximum (which > 0).
double valueOf(const Node& node, int which) {
  auto view = liveView(node);
  if (!view) return 0;
  if (auto* slider = dynamic_cast<Slider*>(view.get())) {
    return which == 0 ? slider->doubleValue() : which < 0 ? slider->minValue() : slider->maxValue();
  }
  if (auto* progress = dynamic_cast<ProgressIndicator*>(view.get())) {
    return which == 0 ? progress->doubleValue() : which < 0 ? 0 : 100;  // the platform's default range
  }
  // Views without a value read as a constant 0, so announce() finds no value change for them.
  return 0;
}
double currentValue(const Node& node) { return valueOf(node, 0); }

bool isFocused(const View& view, const Window& window) {
  if (!window.isKeyWindow()) return false;
  auto responder = window.firstResponder();
  if (responder.get() == &view) return true;
  auto* field = dynamic_cast<const TextField*>(&view);
  // While a field is edited the first responder is its editor and not the field, so the field
  // counts as focused through the editor.
  return field && field->currentEditor() && responder == field->currentEditor();
}

// The single source for states: refStateSet() hands these bits to clients, grabFocus() tests them,
// and announce() compares them with the stored ones.
unsigned long stateBits(const Node& node) {
  unsigned long bits = 0;
  auto set = [&bits](AtkStateType state) { bits |= 1ul << state; };
  // A defunct object reports this state alone, without touching the model behind it.
  if (node.defunct) {
    set(ATK_STATE_DEFUNCT);
    return bits;
  }
  auto window = node.window.lock();
  // The model's window must be visible and the GTK widget mapped. VISIBLE does not depend on this,
  // so a view in a closed window can be VISIBLE without being SHOWING.
  const bool windowShown = window && window->isVisible() && node.canvas && gtk_widget_get_mapped(node.canvas);
  if (node.kind == Kind::ToolbarItem) {
    auto item = node.item.lock();
    if (!item || !window || !window->toolbar()) return bits;
    set(ATK_STATE_ENABLED);
    set(ATK_STATE_SENSITIVE);
    set(ATK_STATE_VISIBLE);
    set(ATK_STATE_SELECTABLE);
    if (windowShown) set(ATK_STATE_SHOWING);
    if (window->toolbar()->selectedItemIdentifier() == item->itemIdentifier()) set(ATK_STATE_SELECTED);
    return bits;
  }
  auto view = liveView(node);
  if (!view) return bits;
  auto* control = dynamic_cast<Control*>(view.get());
  // A view that is no Control has no enabled flag and is reported as enabled.
  if (!control || control->isEnabled()) {
    set(ATK_STATE_ENABLED);
    set(ATK_STATE_SENSITIVE);
  }
  if (!view->isHiddenOrHasHiddenAncestor()) {
    set(ATK_STATE_VISIBLE);
    if (windowShown) set(ATK_STATE_SHOWING);
  }
  if (window && isFocused(*view, *window)) set(ATK_STATE_FOCUSED);
  switch (node.kind) {
    case Kind::PushButton:
    case Kind::PopUp:
    case Kind::Slider: set(ATK_STATE_FOCUSABLE); break;
    case Kind::CheckBox:
    case Kind::RadioButton:
    case Kind::ToggleButton:
      set(ATK_STATE_FOCUSABLE);
      set(ATK_STATE_CHECKABLE);
      if (static_cast<Button*>(view.get())->state() == kControlStateValueOn) set(ATK_STATE_CHECKED);
      // A mixed button is INDETERMINATE and not CHECKED, so clients can tell the three button
      // states apart.
      if (static_cast<Button*>(view.get())->state() == kControlStateValueMixed) set(ATK_STATE_INDETERMINATE);
      break;
    case Kind::Field:
    case Kind::SecureField: {
      auto* field = static_cast<TextField*>(view.get());
      set(ATK_STATE_SINGLE_LINE);
      if (field->acceptsFirstResponder()) set(ATK_STATE_FOCUSABLE);
      if (field->isEditable()) set(ATK_STATE_EDITABLE);
      break;
    }
    case Kind::Spinner:
      if (static_cast<ProgressIndicator*>(view.get())->isAnimating()) set(ATK_STATE_BUSY);
      break;
    default: break;
  }
  return bits;
}

// The object's rectangle in the canvas, y downwards.
bool canvasRect(const Node& node, GdkRectangle* rect) {
  auto window = node.window.lock();
  if (!window || !node.canvas) return false;
  const double height = window->frame().height();
  Rect inWindow;
  if (node.kind == Kind::ToolbarItem) {
    auto toolbar = window->toolbar();
    const long index = toolbar ? toolbarIndex(node, *toolbar) : -1;
    if (index < 0) return false;
    inWindow = window->toolbarItemRect(index);
  } else {
    auto view = liveView(node);
    if (!view || !view->window()) return false;
    inWindow = view->convertRectToView(view->bounds(), nullptr);
  }
  rect->x = static_cast<int>(inWindow.minX());
  // The model's y axis points up and GTK's points down, so the top edge is measured from the
  // window's height: in a window 600 high, a view from y 560 to 580 starts at 600 - 580 = 20.
  rect->y = static_cast<int>(height - inWindow.maxY());
  rect->width = static_cast<int>(inWindow.width());
  rect->height = static_cast<int>(inWindow.height());
  return true;
}

bool hasAction(Kind kind) {
  switch (kind) {
    case Kind::Label:
    case Kind::Progress:
    case Kind::Spinner:
    case Kind::Image: return false;
    // Text fields count as having an action too, because click() gives them the keyboard focus.
    default: return true;
  }
}

// What a click on the control does, run on the main queue as the model's own clicks are, so a
// control that opens a menu or a modal window does not hold the client's call.
void click(Node& node) {
  auto window = node.window.lock();
  if (!window) return;
  if (node.kind == Kind::ToolbarItem) {
    auto toolbar = window->toolbar();
    const long index = toolbar ? toolbarIndex(node, *toolbar) : -1;
    if (index >= 0) toolbar->clickItemAtIndex(index);
    return;
  }
  auto view = liveView(node);
  // An expired view yields a null pointer, and dynamic_cast of null is null, so the next check
  // covers both a missing view and one that is no control.
  auto* control = dynamic_cast<Control*>(view.get());
  if (!control) return;
  if (node.kind == Kind::Field || node.kind == Kind::SecureField) {
    if (!control->isEnabled() || control->isHiddenOrHasHiddenAncestor()) return;
    // The window becomes key first, since isFocused() reports no focus in a window that is not
    // key.
    window->makeKeyWindow();
    window->makeFirstResponder(view);
    return;
  }
  control->performClick(nullptr);
}

// The extra reference keeps the object alive until the queued block has run, even if the client or
// the canvas lets go of it meanwhile. The node is fetched again inside the block because a sync
// may have made it defunct in between. The work is a plain function pointer, so a lambda passed
// here cannot capture; a single number travels as the argument.
void onMain(AtkObject* object, void (*work)(Node&, double), double argument = 0) {
  g_object_ref(object);
  foundation::DispatchQueue::main().async([object, work, argument] {
    if (Node* node = nodeOf(object); node && !node->defunct) work(*node, argument);
    g_object_unref(object);
  });
}

// --- AtkComponent

void getExtents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height, AtkCoordType coords) {
  *x = *y = *width = *height = 0;
  Node* node = nodeOf(component);
  GdkRectangle rect;
  // The outputs are already zero here, so an object without a place reports an empty rectangle.
  if (!node || !canvasRect(*node, &rect)) return;
  gint offsetX = 0, offsetY = 0;
  // The canvas is the ATK parent, so parent coordinates need no offset. With an object at (10, 20)
  // in the canvas, the canvas at (0, 30) in its top-level widget and that widget's window at (100,
  // 200) on screen, the answers are (10, 20) for parent, (10, 50) for window and (110, 250) for
  // screen coordinates.
  if (coords != ATK_XY_PARENT) {
    GtkWidget* top = gtk_widget_get_toplevel(node->canvas);
    gtk_widget_translate_coordinates(node->canvas, top, 0, 0, &offsetX, &offsetY);
    if (coords == ATK_XY_SCREEN) {
      GdkWindow* topWindow = gtk_widget_get_window(top);
      // A top-level widget that is not realized has no GdkWindow and so no screen position; the
      // zeros stay.
      if (!topWindow) return;
      gint originX = 0, originY = 0;
      gdk_window_get_origin(topWindow, &originX, &originY);
      offsetX += originX;
      offsetY += originY;
    }
  }
  *x = rect.x + offsetX;
  *y = rect.y + offsetY;
  *width = rect.width;
  *height = rect.height;
}

gboolean grabFocus(AtkComponent* component) {
  Node* node = nodeOf(component);
  // Labels and toolbar items lack the FOCUSABLE bit and are refused at once. TRUE means the
  // request was queued, not that the focus has moved yet.
  if (!node || !(stateBits(*node) & (1ul << ATK_STATE_FOCUSABLE))) return FALSE;
  onMain(ATK_OBJECT(component), [](Node& live, double) {
    auto window = live.window.lock();
    auto view = liveView(live);
    if (!window || !view) return;
    window->makeKeyWindow();
    window->makeFirstResponder(view);
  });
  return TRUE;
}

void componentInit(AtkComponentIface* iface) {
  iface->get_extents = getExtents;
  iface->grab_focus = grabFocus;
}

// --- AtkAction

gint actionCount(AtkAction* action) {
  Node* node = nodeOf(action);
  return node && hasAction(node->kind) ? 1 : 0;
}

// The single action has index 0. The returned literal has static storage, so the client does not
// free it.
const gchar* actionName(AtkAction* action, gint index) { return index == 0 && actionCount(action) ? "click" : nullptr; }

gboolean doAction(AtkAction* action, gint index) {
  Node* node = nodeOf(action);
  if (!node || index != 0 || !hasAction(node->kind)) return FALSE;
  // Returns to the client before the click runs, so TRUE says nothing about its outcome.
  onMain(ATK_OBJECT(action), [](Node& live, double) { click(live); });
  return TRUE;
}

void actionInit(AtkActionIface* iface) {
  iface->get_n_actions = actionCount;
  iface->get_name = actionName;
  iface->do_action = doAction;
}

// --- AtkObject

AtkStateSet* refStateSet(AtkObject* object);
gint indexInParent(AtkObject* object);

}  // namespace

extern "C" {
// The macro declares the init functions defined below and the parent class pointer that the
// finalizer and refStateSet() use. The text, value and image types derive from this one and so
// inherit its component and action interfaces.
G_DEFINE_TYPE_WITH_CODE(QuelloraViewAccessible, quellora_view_accessible, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, componentInit)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, actionInit))
}

namespace {

void viewAccessibleFinalize(GObject* object) {
  auto* self = reinterpret_cast<QuelloraViewAccessible*>(object);
  if (self->node && self->node->canvas) {
    // The canvas holds the address of this field and writes null to it when it dies, so the
    // registration has to be removed before the node is deleted. If the canvas went first, the
    // pointer is already null and there is nothing to remove.
    g_object_remove_weak_pointer(G_OBJECT(self->node->canvas), reinterpret_cast<gpointer*>(&self->node->canvas));
  }
  delete self->node;
  self->node = nullptr;
  G_OBJECT_CLASS(quellora_view_accessible_parent_class)->finalize(object);
}

}  // namespace

static void quellora_view_accessible_init(QuelloraViewAccessible* self) { self->node = nullptr; }

// GObject copies the class structure into derived types, so these overrides also serve the text,
// value and image types.
static void quellora_view_accessible_class_init(QuelloraViewAccessibleClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = viewAccessibleFinalize;
  ATK_OBJECT_CLASS(klass)->ref_state_set = refStateSet;
  ATK_OBJECT_CLASS(klass)->get_index_in_parent = indexInParent;
}

namespace {

Node* nodeOf(gpointer object) {
  // Interface pointers such as AtkText* have the same address as the instance, so callbacks can
  // pass their argument unchanged. An object of another type gives null.
  if (!G_TYPE_CHECK_INSTANCE_TYPE(object, quellora_view_accessible_get_type())) return nullptr;
  return static_cast<QuelloraViewAccessible*>(object)->node;
}

AtkStateSet* refStateSet(AtkObject* object) {
  // The base class supplies a set that the caller will own; the model's bits are added on top of
  // what it contains.
  AtkStateSet* set = ATK_OBJECT_CLASS(quellora_view_accessible_parent_class)->ref_state_set(object);
  if (Node* node = nodeOf(object)) {
    const unsigned long bits = stateBits(*node);
    for (int state = 0; state < static_cast<int>(sizeof(bits) * 8); ++state) {
      if (bits & (1ul << state)) atk_state_set_add_state(set, static_cast<AtkStateType>(state));
    }
  }
  return set;
}

gint indexInParent(AtkObject* object) {
  Node* node = nodeOf(object);
  CanvasState* state = node ? canvasState(node->canvas) : nullptr;
  // Happens once the canvas is destroyed, as the weak pointer is null then; an object that sync()
  // removed gets -1 from the search below.
  if (!state) return -1;
  const auto found = std::find(state->children.begin(), state->children.end(), object);
  return found == state->children.end() ? -1 : static_cast<gint>(found - state->children.begin());
}

// --- AtkText, for labels and fields

std::string textRange(const std::string& text, gint start, gint end) {
  // ATK offsets count characters while the string is UTF-8 bytes. In "héllo", 6 bytes and 5
  // characters, the range 1 to 2 becomes bytes 1 to 3 and returns the two bytes of "é".
  const glong count = g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size()));
  // A negative end means the end of the text. It is settled before the start, because the clamp
  // needs an upper bound that is not below 0; a start past the end then gives an empty string.
  if (end < 0 || end > count) end = static_cast<gint>(count);
  start = std::clamp<gint>(start, 0, end);
  const char* from = g_utf8_offset_to_pointer(text.c_str(), start);
  const char* to = g_utf8_offset_to_pointer(text.c_str(), end);
  return std::string(from, static_cast<size_t>(to - from));
}

gchar* getText(AtkText* text, gint start, gint end) {
  Node* node = nodeOf(text);
  return g_strdup(node ? textRange(textOf(*node), start, end).c_str() : "");
}

gint characterCount(AtkText* text) {
  Node* node = nodeOf(text);
  if (!node) return 0;
  const std::string value = textOf(*node);
  return static_cast<gint>(g_utf8_strlen(value.c_str(), static_cast<gssize>(value.size())));
}

gunichar characterAt(AtkText* text, gint offset) {
  Node* node = nodeOf(text);
  if (!node) return 0;
  // At the end of the text both offsets clamp to the same place: for 5 characters and offset 5 the
  // range is 5 to 5, which is empty and gives 0.
  const std::string one = textRange(textOf(*node), offset, offset + 1);
  return one.empty() ? 0 : g_utf8_get_char(one.c_str());
}

// The editor's caret while editing (its selection's end, a byte offset); the end otherwise.
gint caretOffset(AtkText* text) {
  Node* node = nodeOf(text);
  auto view = node ? liveView(*node) : nullptr;
  auto* field = dynamic_cast<TextField*>(view.get());
  if (field && field->currentEditor()) {
    const std::string& value = field->currentEditor()->string();
    const TextRange range = field->currentEditor()->selectedRange();
    // The selection is limited to the string's size before the bytes up to it are counted as
    // characters: with "é" in the editor and the caret after byte 2, the result is 1.
    const size_t end = std::min(value.size(), range.location + range.length);
    return static_cast<gint>(g_utf8_strlen(value.c_str(), static_cast<gssize>(end)));
  }
  return characterCount(text);
}

void textInit(AtkTextIface* iface) {
  iface->get_text = getText;
  iface->get_character_count = characterCount;
  iface->get_character_at_offset = characterAt;
  iface->get_caret_offset = caretOffset;
}

// --- AtkValue, for sliders and progress bars

void setDouble(GValue* target, double value) {
  // g_value_init requires a zero-filled GValue, so callers must pass one that holds no type yet.
  g_value_init(target, G_TYPE_DOUBLE);
  g_value_set_double(target, value);
}

void currentValueOf(AtkValue* value, GValue* out) {
  Node* node = nodeOf(value);
  setDouble(out, node ? valueOf(*node, 0) : 0);
}
void minimumValueOf(AtkValue* value, GValue* out) {
  Node* node = nodeOf(value);
  setDouble(out, node ? valueOf(*node, -1) : 0);
}
void maximumValueOf(AtkValue* value, GValue* out) {
  Node* node = nodeOf(value);
  setDouble(out, node ? valueOf(*node, 1) : 0);
}

// As a person setting the slider: the value is clamped, bound defaults written, the action sent.
void moveSlider(Node& node, double wanted) {
  auto view = liveView(node);
  auto* slider = dynamic_cast<Slider*>(view.get());
  // Checked when the queued work runs, since the slider may have been disabled or hidden after the
  // client's request.
  if (!slider || !slider->isEnabled() || slider->isHiddenOrHasHiddenAncestor()) return;
  // With a range of 0 to 10, a request for 12 sets 10. The value is stored before the two calls
  // below, so both work with the new one.
  slider->setDoubleValue(std::clamp(wanted, slider->minValue(), slider->maxValue()));
  slider->userDidChangeValue();
  slider->sendAction(slider->action(), slider->target());
}

gboolean setCurrentValue(AtkValue* value, const GValue* wanted) {
  Node* node = nodeOf(value);
  // Progress bars share this interface but can just be read, so the kind is tested here. A GValue
  // of any type but double is refused as well.
  if (!node || node->kind != Kind::Slider || !G_VALUE_HOLDS(wanted, G_TYPE_DOUBLE)) return FALSE;
  onMain(ATK_OBJECT(value), moveSlider, g_value_get_double(wanted));
  return TRUE;
}

void valueInit(AtkValueIface* iface) {
  iface->get_current_value = currentValueOf;
  iface->get_minimum_value = minimumValueOf;
  iface->get_maximum_value = maximumValueOf;
  iface->set_current_value = setCurrentValue;
}

// --- AtkImage, for image views with descriptions

const gchar* imageDescription(AtkImage* image) {
  AtkObject* object = ATK_OBJECT(image);
  // Borrowed from the object, which keeps owning the string; makeObject() and announce() set it.
  return object->description;
}

void imageSize(AtkImage* image, gint* width, gint* height) {
  *width = *height = 0;
  Node* node = nodeOf(image);
  GdkRectangle rect;
  if (node && canvasRect(*node, &rect)) {
    *width = rect.width;
    *height = rect.height;
  }
}

void imagePosition(AtkImage* image, gint* x, gint* y, AtkCoordType coords) {
  gint width = 0, height = 0;
  // Shares the coordinate conversion of the component interface and drops the size.
  getExtents(ATK_COMPONENT(image), x, y, &width, &height, coords);
}

void imageInit(AtkImageIface* iface) {
  iface->get_image_description = imageDescription;
  iface->get_image_size = imageSize;
  iface->get_image_position = imagePosition;
}

// The derived types add no fields, so one pair of structures serves all three; the typedefs below
// supply the names the type macro expects.
struct QuelloraSubclass {
  QuelloraViewAccessible parent;
};
struct QuelloraSubclassClass {
  QuelloraViewAccessibleClass parentClass;
};

}  // namespace

extern "C" {
typedef QuelloraSubclass QuelloraTextAccessible;
typedef QuelloraSubclassClass QuelloraTextAccessibleClass;
typedef QuelloraSubclass QuelloraValueAccessible;
typedef QuelloraSubclassClass QuelloraValueAccessibleClass;
typedef QuelloraSubclass QuelloraImageAccessible;
typedef QuelloraSubclassClass QuelloraImageAccessibleClass;
// Each derived type adds one interface, and typeFor() chooses among them, so clients find text or
// a value just on objects that offer it.
G_DEFINE_TYPE_WITH_CODE(QuelloraTextAccessible, quellora_text_accessible, quellora_view_accessible_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, textInit))
G_DEFINE_TYPE_WITH_CODE(QuelloraValueAccessible, quellora_value_accessible, quellora_view_accessible_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_VALUE, valueInit))
G_DEFINE_TYPE_WITH_CODE(QuelloraImageAccessible, quellora_image_accessible, quellora_view_accessible_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_IMAGE, imageInit))
}

static void quellora_text_accessible_init(QuelloraTextAccessible*) {}
static void quellora_text_accessible_class_init(QuelloraTextAccessibleClass*) {}
static void quellora_value_accessible_init(QuelloraValueAccessible*) {}
static void quellora_value_accessible_class_init(QuelloraValueAccessibleClass*) {}
static void quellora_image_accessible_init(QuelloraImageAccessible*) {}
static void quellora_image_accessible_class_init(QuelloraImageAccessibleClass*) {}

// ----- the canvas and its accessible

namespace {

// Adds nothing to a drawing area except, through its class, the accessible type that lists the
// children.
struct QuelloraCanvas {
  GtkDrawingArea parent;
};
struct QuelloraCanvasClass {
  GtkDrawingAreaClass parentClass;
};
struct QuelloraCanvasAccessible {
  GtkWidgetAccessible parent;
};
struct QuelloraCanvasAccessibleClass {
  GtkWidgetAccessibleClass parentClass;
};

CanvasState* stateOfAccessible(AtkObject* object) {
  // Once the widget is destroyed GTK returns null here, which canvasState() passes on as null; the
  // canvas then reports no children.
  return canvasState(gtk_accessible_get_widget(GTK_ACCESSIBLE(object)));
}

gint canvasChildCount(AtkObject* object) {
  CanvasState* state = stateOfAccessible(object);
  return state ? static_cast<gint>(state->children.size()) : 0;
}

AtkObject* canvasChild(AtkObject* object, gint index) {
  CanvasState* state = stateOfAccessible(object);
  if (!state || index < 0 || index >= static_cast<gint>(state->children.size())) return nullptr;
  // ATK expects a new reference that the caller releases, so the one held by the list stays
  // untouched.
  return ATK_OBJECT(g_object_ref(state->children[static_cast<size_t>(index)]));
}

}  // namespace

extern "C" {
G_DEFINE_TYPE(QuelloraCanvasAccessible, quellora_canvas_accessible, GTK_TYPE_WIDGET_ACCESSIBLE)
G_DEFINE_TYPE(QuelloraCanvas, quellora_canvas, GTK_TYPE_DRAWING_AREA)
}

static void quellora_canvas_accessible_init(QuelloraCanvasAccessible*) {}
static void quellora_canvas_accessible_class_init(QuelloraCanvasAccessibleClass* klass) {
  ATK_OBJECT_CLASS(klass)->get_n_children = canvasChildCount;
  ATK_OBJECT_CLASS(klass)->ref_child = canvasChild;
}

static void quellora_canvas_init(QuelloraCanvas*) {}
static void quellora_canvas_class_init(QuelloraCanvasClass* klass) {
  // Set on the class, so that gtk_widget_get_accessible() on a canvas creates the type whose child
  // functions read CanvasState.
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), quellora_canvas_accessible_get_type());
  gtk_widget_class_set_accessible_role(GTK_WIDGET_CLASS(klass), ATK_ROLE_PANEL);
}

namespace {

// One place in the child list that sync() is aiming for. Either the view or the item is set, and
// holding it strongly keeps the model object alive while the lists are compared.
struct Wanted {
  Kind kind;
  const void* key;
  std::shared_ptr<View> view;
  std::shared_ptr<ToolbarItem> item;
};

// The kind of object a view gets, if any.
bool classify(View& view, Kind* kind) {
  if (auto* button = dynamic_cast<Button*>(&view)) {
    // Tested before the button type, because a pop-up is a button recognised by its cell.
    if (std::dynamic_pointer_cast<PopUpButtonCell>(button->cell())) {
      *kind = Kind::PopUp;
      return true;
    }
    switch (button->buttonType()) {
      case ButtonType::Switch: *kind = Kind::CheckBox; break;
      case ButtonType::Radio: *kind = Kind::RadioButton; break;
      case ButtonType::PushOnPushOff:
      case ButtonType::Toggle:
      case ButtonType::OnOff: *kind = Kind::ToggleButton; break;
      default: *kind = Kind::PushButton; break;
    }
    return true;
  }
  // Must come before the TextField test: a secure field is a text field too and would otherwise
  // become a Field, whose text is exposed.
  if (dynamic_cast<SecureTextField*>(&view)) {
    *kind = Kind::SecureField;
    return true;
  }
  if (auto* field = dynamic_cast<TextField*>(&view)) {
    *kind = field->isEditable() ? Kind::Field : Kind::Label;
    return true;
  }
  if (dynamic_cast<Slider*>(&view)) {
    *kind = Kind::Slider;
    return true;
  }
  if (auto* progress = dynamic_cast<ProgressIndicator*>(&view)) {
    *kind = progress->style() == ProgressIndicatorStyle::Spinning ? Kind::Spinner : Kind::Progress;
    return true;
  }
  if (dynamic_cast<ImageView*>(&view)) {
    *kind = Kind::Image;
    // An image without a description is left out, as there would be nothing to say about it. If it
    // gains one, the next sync adds it.
    return !descriptionOf(view).empty();
  }
  return false;
}

// Visits a view before its subviews. Containers that get no object are still searched, and hidden
// views are collected too; they merely lack the VISIBLE state.
void collect(const std::shared_ptr<View>& view, std::vector<Wanted>& wanted) {
  Kind kind;
  if (classify(*view, &kind)) wanted.push_back({kind, view.get(), view, nullptr});
  for (const auto& subview : view->subviews()) collect(subview, wanted);
}

AtkRole roleOf(Kind kind) {
  switch (kind) {
    case Kind::PushButton: return ATK_ROLE_PUSH_BUTTON;
    case Kind::CheckBox: return ATK_ROLE_CHECK_BOX;
    case Kind::RadioButton: return ATK_ROLE_RADIO_BUTTON;
    case Kind::ToggleButton: return ATK_ROLE_TOGGLE_BUTTON;
    case Kind::PopUp: return ATK_ROLE_COMBO_BOX;
    case Kind::Label: return ATK_ROLE_LABEL;
    case Kind::Field: return ATK_ROLE_ENTRY;
    case Kind::SecureField: return ATK_ROLE_PASSWORD_TEXT;
    case Kind::Slider: return ATK_ROLE_SLIDER;
    case Kind::Progress: return ATK_ROLE_PROGRESS_BAR;
    case Kind::Spinner: return ATK_ROLE_ANIMATION;
    case Kind::Image: return ATK_ROLE_IMAGE;
    case Kind::ToolbarItem: return ATK_ROLE_PUSH_BUTTON;
  }
  return ATK_ROLE_UNKNOWN;
}

GType typeFor(Kind kind) {
  switch (kind) {
    case Kind::Label:
    case Kind::Field: return quellora_text_accessible_get_type();
    case Kind::Slider:
    case Kind::Progress: return quellora_value_accessible_get_type();
    case Kind::Image: return quellora_image_accessible_get_type();
    default: return quellora_view_accessible_get_type();  // secure fields expose no text
  }
}

std::string descriptionOf(const Node& node) {
  auto view = liveView(node);
  return view ? descriptionOf(*view) : "";
}

// Returns the object with the one reference from its creation, which passes to the caller's child
// list. The node has to be attached and filled before the name, text and states are computed, as
// these are all read through it.
AtkObject* makeObject(const Wanted& wanted, GtkWidget* canvas, const std::shared_ptr<Window>& window) {
  auto* object = static_cast<QuelloraViewAccessible*>(g_object_new(typeFor(wanted.kind), nullptr));
  auto* node = new Node;
  node->kind = wanted.kind;
  node->key = wanted.key;
  node->view = wanted.view;
  node->item = wanted.item;
  node->window = window;
  node->canvas = canvas;
  // Registers the address of the field itself, so the node must stay where it is until the
  // finalizer has unregistered it.
  g_object_add_weak_pointer(G_OBJECT(canvas), reinterpret_cast<gpointer*>(&node->canvas));
  object->node = node;
  AtkObject* atk = ATK_OBJECT(object);
  atk_object_initialize(atk, nullptr);
  atk_object_set_role(atk, roleOf(wanted.kind));
  atk_object_set_parent(atk, gtk_widget_get_accessible(canvas));
  node->name = kindName(*node);
  atk_object_set_name(atk, node->name.c_str());
  atk_object_set_description(atk, descriptionOf(*node).c_str());
  // The current values become the baseline, so the first announce() reports just what changed
  // after this point.
  node->text = textOf(*node);
  node->value = currentValue(*node);
  node->states = stateBits(*node);
  return atk;
}

bool matches(AtkObject* object, const Wanted& wanted) {
  Node* node = nodeOf(object);
  if (!node || node->key != wanted.key || node->kind != wanted.kind) return false;
  // Guards against a new view allocated at the address of a dead one: the old weak pointer no
  // longer locks to it.
  return wanted.view ? node->view.lock() == wanted.view : node->item.lock() == wanted.item;
}

glong characters(const std::string& text) { return g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())); }

// Tells the clients what changed on a kept object since they were last told.
void announce(AtkObject* object) {
  Node* node = nodeOf(object);
  const std::string name = kindName(*node);
  if (name != node->name) {
    node->name = name;
    atk_object_set_name(object, name.c_str());
  }
  const std::string description = descriptionOf(*node);
  // ATK leaves the description null until it is set, so null is compared as an empty string.
  if (node->kind != Kind::ToolbarItem && description != (object->description ? object->description : "")) {
    atk_object_set_description(object, description.c_str());
  }
  const std::string text = textOf(*node);
  if (text != node->text) {
    // The whole text is replaced and no smaller difference is sought: "ab" becoming "abc" sends a
    // removal of 2 characters at 0 and an insertion of 3 at 0. An empty side sends no signal. The
    // new text is stored before either goes out.
    const std::string old = std::move(node->text);
    node->text = text;
    if (!old.empty()) g_signal_emit_by_name(object, "text-remove", 0, static_cast<gint>(characters(old)), old.c_str());
    if (!text.empty()) g_signal_emit_by_name(object, "text-insert", 0, static_cast<gint>(characters(text)), text.c_str());
  }
  const double value = currentValue(*node);
  if (value != node->value) {
    node->value = value;
    g_object_notify(G_OBJECT(object), "accessible-value");
  }
  const unsigned long states = stateBits(*node);
  if (states != node->states) {
    // XOR leaves the bits that differ: 0110 before and 0011 now give 0101, and the new value of
    // each then says whether it was set or cleared. Changes outside kTrackedStates are stored
    // without a signal.
    const unsigned long changed = states ^ node->states;
    node->states = states;
    for (AtkStateType state : kTrackedStates) {
      if (changed & (1ul << state)) atk_object_notify_state_change(object, state, (states & (1ul << state)) != 0);
    }
  }
}

}  // namespace

// The widget comes back with GTK's floating reference, for the container it is put in to take
// over. The window is held weakly, so the canvas does not keep it open.
GtkWidget* Accessibility::makeCanvas(const std::shared_ptr<Window>& window) {
  GtkWidget* canvas = GTK_WIDGET(g_object_new(quellora_canvas_get_type(), nullptr));
  auto* state = new CanvasState{window, {}};
  g_object_set_data_full(G_OBJECT(canvas), "quellora-accessibility", state, [](gpointer data) {
    auto* dying = static_cast<CanvasState*>(data);
    // Clients may still hold these objects, so they are marked defunct before the list's reference
    // is dropped; queued work then skips them.
    for (AtkObject* child : dying->children) {
      if (Node* node = nodeOf(child)) node->defunct = true;
      g_object_unref(child);
    }
    delete dying;
  });
  return canvas;
}

// Works in three passes: drop objects that are no longer wanted, rebuild the list in the wanted
// order, then signal additions and changes. If the window is gone, nothing is wanted and the list
// empties.
void Accessibility::sync(GtkWidget* canvas) {
  CanvasState* state = canvasState(canvas);
  if (!state) return;
  auto window = state->window.lock();
  std::vector<Wanted> wanted;
  if (window) {
    if (auto toolbar = window->toolbar()) {
      for (const auto& item : toolbar->items()) wanted.push_back({Kind::ToolbarItem, item.get(), nullptr, item});
    }
    if (auto frameView = window->frameView()) collect(frameView, wanted);
  }
  AtkObject* parent = gtk_widget_get_accessible(canvas);
  auto& children = state->children;
  // Objects whose view left the window go first, each announced at its index.
  for (size_t index = children.size(); index-- > 0;) {
    const bool kept = std::any_of(wanted.begin(), wanted.end(), [&](const Wanted& w) { return matches(children[index], w); });
    if (kept) continue;
    AtkObject* gone = children[index];
    // Going from the back keeps the indices still to be visited valid: removing the last two of
    // three children reports index 2 and then 1. The list is shortened before the signal, so a
    // client asking for the child count in its handler gets the new one.
    children.erase(children.begin() + static_cast<long>(index));
    Node* node = nodeOf(gone);
    node->defunct = true;
    g_signal_emit_by_name(parent, "children-changed::remove", static_cast<guint>(index), gone);
    // The reference is dropped after both signals, because they still pass the object to clients.
    atk_object_notify_state_change(gone, ATK_STATE_DEFUNCT, TRUE);
    g_object_unref(gone);
  }
  // Then the wanted order, kept objects moved into place and new ones added where they belong.
  std::vector<AtkObject*> ordered;
  std::vector<size_t> added;
  for (const auto& w : wanted) {
    auto found = std::find_if(children.begin(), children.end(), [&](AtkObject* child) { return matches(child, w); });
    if (found != children.end()) {
      ordered.push_back(*found);
      // A match is taken out of the old list so that one object cannot fill two places.
      children.erase(found);
    } else {
      // The list grows at its end alone, so its size now is the new object's final index.
      added.push_back(ordered.size());
      ordered.push_back(makeObject(w, canvas, window));
    }
  }
  // Installed before the signals below, so a client that fetches the child at the announced index
  // gets the object just added.
  children = std::move(ordered);
  for (size_t index : added) {
    g_signal_emit_by_name(parent, "children-changed::add", static_cast<guint>(index), children[index]);
  }
  for (size_t index = 0; index < children.size(); ++index) {
    // New objects are skipped, since makeObject() has just recorded their current values.
    if (std::find(added.begin(), added.end(), index) == added.end()) announce(children[index]);
  }
}

}  // namespace appkit::gtk
