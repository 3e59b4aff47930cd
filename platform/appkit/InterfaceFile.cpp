/*
 * Turns a JSON description of windows, views, controls and menus into live, connected objects. An
 * InterfaceFile keeps the parsed document, and each instantiateWithOwner call runs a new Loader
 * over it, so one file can produce many sets of objects. The Loader builds objects recursively,
 * with make and configure calling each other for nested ones, and collects ids and actions on the
 * way. When all objects exist it resolves the actions, then the connections, hands over the
 * top-level objects and wakes them. The first failure ends the load, and its message is the one
 * reported.
 */
#include "InterfaceFile.h"

// The format. A file is one JSON object:
//   "objects":     [ object, ... ]            the top-level objects
//   "connections": [ connection, ... ]
// An object is {"class": "<class name>", "id": "<name for connections>", ...keys}. Classes are
// the standard ones (NSView, NSButton, NSTextField, NSSecureTextField, NSSlider,
// NSProgressIndicator, NSImageView, NSWindow, NSMenu, NSMenuItem, NSTableView, NSTableCellView,
// NSVisualEffectView, WebView; cells NSButtonCell, NSPopUpButtonCell) or any class registered
// with foundation::registerClass. Keys by kind:
//   view:        frame [x, y, w, h], hidden, identifier, tag, autoresizingMask (names: "width",
//                "height", "minX", "maxX", "minY", "maxY"), translatesAutoresizingMask, wantsLayer,
//                accessibilityDescription, subviews [object...]
//   control:     enabled, stringValue, alignment ("left", "right", "center", "natural"),
//                font {"name", "size"}, controlSize ("regular", "small", "mini"), cellClass,
//                action, target (an id, "$owner", "$app", or absent for the responder chain)
//   button:      title, buttonType ("momentaryPushIn", "pushOnPushOff", "toggle", "switch",
//                "radio", "onOff"), state, keyEquivalent, keyEquivalentModifierMask (names:
//                "command", "shift", "option", "control"), image (a named image), bordered
//   text field:  label (true: a label), editable, selectable, bezeled, drawsBackground,
//                placeholderString, lineBreakMode ("clipping", "truncatingHead",
//                "truncatingTail", "truncatingMiddle")
//   slider:      minValue, maxValue, doubleValue
//   progress:    style ("bar", "spinning"), controlSize, displayedWhenStopped
//   image view:  image, imageScaling ("proportionallyDown", "axesIndependently", "none",
//                "proportionallyUpOrDown")
//   window:      contentRect [x, y, w, h], styleMask (names: "titled", "closable",
//                "miniaturizable", "resizable", "fullSizeContentView"), title, contentView object,
//                excludedFromWindowsMenu
//   menu:        title, autoenablesItems, items [item...]
//   menu item:   title, keyEquivalent, keyEquivalentModifierMask, tag, state, enabled, hidden,
//                indentationLevel, image, submenu (a menu), action, target; {"separator": true}
//   table view:  rowHeight, usesAlternatingRowBackgroundColors, columns [{"identifier", "width",
//                "title"}], cellPrototypes {identifier: view object} (made afresh for each cell
//                with the owner of the file)
//   cell view:   textField (a text field object: added as a subview and connected)
//   any:         properties {key: value} handed to the object's setNibProperty; for a control,
//                cellProperties {key: value} handed to its cell's
// A connection is {"outlet": name, "source": id, "destination": id}: source.name := destination,
// or {"action": "selector:", "source": id, "target": id} like the inline keys, or
// {"binding": "value" | "enabled" | "hidden", "source": id, "keyPath": "values.<setting>"}: the
// control bound to that user default (see DefaultsBinding). The ids "$owner"
// and "$app" stand for the owner and the shared application.

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>

#include "Application.h"
#include "Button.h"
#include "DefaultsBinding.h"
#include "ImageView.h"
#include "Menu.h"
#include "PopUpButtonCell.h"
#include "TableView.h"
#include "VisualEffectView.h"
#include "WebView.h"
#include "NibConnectable.h"
#include "ProgressIndicator.h"
#include "Slider.h"
#include "TextField.h"
#include "View.h"
#include "Window.h"
#include "foundation/Bundle.h"

namespace appkit {

namespace {

using foundation::Dictionary;
using foundation::Object;
using foundation::Value;

// Maps a class name to a function that makes a new object on each call. The table is built once,
// and std::less<> lets isStandardClass search it with a string_view without making a string.
const std::map<std::string, std::function<std::shared_ptr<Object>()>, std::less<>>& standardClasses() {
  static const std::map<std::string, std::function<std::shared_ptr<Object>()>, std::less<>> classes = {
      {"NSView", [] { return std::make_shared<View>(); }},
      {"NSButton", [] { return std::make_shared<Button>(); }},
      {"NSTextField", [] { return std::make_shared<TextField>(); }},
      {"NSSecureTextField", [] { return std::make_shared<SecureTextField>(); }},
      {"NSSlider", [] { return std::make_shared<Slider>(); }},
      {"NSProgressIndicator", [] { return std::make_shared<ProgressIndicator>(); }},
      {"NSImageView", [] { return std::make_shared<ImageView>(); }},
      {"NSWindow", [] { return std::make_shared<Window>(); }},
      {"NSMenu", [] { return std::make_shared<Menu>(); }},
      {"NSMenuItem", [] { return std::make_shared<MenuItem>(); }},
      {"NSTableView", [] { return std::make_shared<TableView>(); }},
      {"NSTableCellView", [] { return std::make_shared<TableCellView>(); }},
      {"NSVisualEffectView", [] { return std::make_shared<VisualEffectView>(); }},
      {"WebView", [] { return std::make_shared<WebView>(); }},
      {"NSButtonCell", [] { return std::make_shared<ButtonCell>(); }},
      {"NSPopUpButtonCell", [] { return std::make_shared<PopUpButtonCell>(); }},
  };
  return classes;
}

// An action noted while its control or menu item is configured. The target stays an id until all
// objects exist, because it may be described further down in the file.
struct PendingAction {
  std::shared_ptr<Object> source;
  std::string action;
  std::string target;  // empty: the responder chain
  // Used in error messages.
  std::string sourceName;
};

// Holds the state of one load. Ids, created objects and pending actions build up over the whole
// file, so a Loader serves a single document and is then thrown away.
class Loader {
 public:
  Loader(const std::string& fileName, const std::shared_ptr<Object>& owner) : _file(fileName), _owner(owner) {}

  bool load(const Value& document, std::string* error, std::vector<std::shared_ptr<Object>>* topLevelObjects);

 private:
  // Keeps the first message, which is the most specific one, when callers further out fail in
  // turn. It returns false so that a reader can report and leave in one statement.
  bool fail(const std::string& what) {
    if (_error.empty()) _error = _file + ": " + what;
    return false;
  }

  std::shared_ptr<Object> make(const Value& description, const char* defaultClass);
  bool configure(Object& object, const Dictionary& d, const std::string& name);
  std::shared_ptr<Object> resolve(const std::string& id);
  bool connect(const Value& connection);
  bool resolveAction(const PendingAction& pending);

  // Typed readers: false (and an error) when the key holds the wrong type.
  bool readString(const Dictionary& d, const char* key, const std::string& name, std::function<void(const std::string&)> set);
  bool readBool(const Dictionary& d, const char* key, const std::string& name, std::function<void(bool)> set);
  bool readNumber(const Dictionary& d, const char* key, const std::string& name, std::function<void(double)> set);
  bool readRect(const Dictionary& d, const char* key, const std::string& name, std::function<void(Rect)> set);
  bool readFlags(const Dictionary& d, const char* key, const std::string& name,
                 const std::map<std::string, unsigned long>& names, std::function<void(unsigned long)> set);
  template <class Enum>
  bool readEnum(const Dictionary& d, const char* key, const std::string& name, const std::map<std::string, Enum>& names,
                std::function<void(Enum)> set);

  std::string _file;
  std::shared_ptr<Object> _owner;
  std::string _error;
  // Objects by id, as needed by actions and connections. Objects without an id are absent here but
  // still listed in _created.
  std::map<std::string, std::shared_ptr<Object>> _objects;
  // In order of creation, an enclosing object before the ones inside it. awakeFromNib is called in
  // this order.
  std::vector<std::shared_ptr<Object>> _created;
  std::vector<PendingAction> _actions;
  std::set<std::string> _used;  // keys read from the description being configured
};

// The readers share one pattern. An absent key succeeds without calling set, so the object keeps
// its default, and a present key is recorded in _used for the unknown-key check at the end of
// configure.
bool Loader::readString(const Dictionary& d, const char* key, const std::string& name,
                        std::function<void(const std::string&)> set) {
  auto found = d.find(key);
  if (found == d.end()) return true;
  _used.insert(key);
  if (!found->second.string()) return fail("\"" + std::string(key) + "\" of " + name + " is not a string");
  set(*found->second.string());
  return true;
}

bool Loader::readBool(const Dictionary& d, const char* key, const std::string& name, std::function<void(bool)> set) {
  auto found = d.find(key);
  if (found == d.end()) return true;
  _used.insert(key);
  if (!found->second.isBoolean()) return fail("\"" + std::string(key) + "\" of " + name + " is not true or false");
  set(found->second.boolValue());
  return true;
}

bool Loader::readNumber(const Dictionary& d, const char* key, const std::string& name, std::function<void(double)> set) {
  auto found = d.find(key);
  if (found == d.end()) return true;
  _used.insert(key);
  // Booleans are turned away explicitly, so that "tag": true is an error and not a number.
  if (!found->second.isNumber() || found->second.isBoolean()) {
    return fail("\"" + std::string(key) + "\" of " + name + " is not a number");
  }
  set(found->second.doubleValue());
  return true;
}

bool Loader::readRect(const Dictionary& d, const char* key, const std::string& name, std::function<void(Rect)> set) {
  auto found = d.find(key);
  if (found == d.end()) return true;
  _used.insert(key);
  const auto* numbers = found->second.array();
  bool valid = numbers && numbers->size() == 4;
  // The loop stops at the first entry that is not a number. With a missing or wrongly sized list
  // it does not run at all, so numbers is not dereferenced when null.
  for (size_t i = 0; valid && i < 4; ++i) valid = (*numbers)[i].isNumber() && !(*numbers)[i].isBoolean();
  if (!valid) return fail("\"" + std::string(key) + "\" of " + name + " is not [x, y, width, height]");
  set(Rect((*numbers)[0].doubleValue(), (*numbers)[1].doubleValue(), (*numbers)[2].doubleValue(),
           (*numbers)[3].doubleValue()));
  return true;
}

bool Loader::readFlags(const Dictionary& d, const char* key, const std::string& name,
                       const std::map<std::string, unsigned long>& names, std::function<void(unsigned long)> set) {
  auto found = d.find(key);
  if (found == d.end()) return true;
  _used.insert(key);
  const auto* list = found->second.array();
  if (!list) return fail("\"" + std::string(key) + "\" of " + name + " is not a list of names");
  // The named bits are combined, so ["width", "height"] gives both sizable flags. An empty list is
  // valid and sets 0, which differs from leaving the key out.
  unsigned long flags = 0;
  for (const Value& entry : *list) {
    // An entry that is not a string takes the same path as an unknown name.
    auto flag = entry.string() ? names.find(*entry.string()) : names.end();
    if (flag == names.end()) return fail("\"" + std::string(key) + "\" of " + name + ": unknown name " + entry.description());
    flags |= flag->second;
  }
  set(flags);
  return true;
}

template <class Enum>
bool Loader::readEnum(const Dictionary& d, const char* key, const std::string& name, const std::map<std::string, Enum>& names,
                      std::function<void(Enum)> set) {
  auto found = d.find(key);
  if (found == d.end()) return true;
  _used.insert(key);
  // A value that is not a string is reported as unknown too, so set receives a listed enum value
  // or is not called.
  auto value = found->second.string() ? names.find(*found->second.string()) : names.end();
  if (value == names.end()) return fail("\"" + std::string(key) + "\" of " + name + ": unknown value " + found->second.description());
  set(value->second);
  return true;
}

// Creates the object for one description, registers it and configures it, including what is nested
// inside. It returns nullptr after recording an error. A caller that gets null from its own cast
// must therefore look at _error to tell a failed object from one of the wrong type.
std::shared_ptr<Object> Loader::make(const Value& description, const char* defaultClass) {
  const Dictionary* d = description.dictionary();
  if (!d) {
    fail("an object description is not a JSON object");
    return nullptr;
  }
  std::string className = defaultClass ? defaultClass : "";
  // Nested objects may leave the class out because their caller supplies a default, such as NSView
  // for a subview. Top-level objects are made without a default and have to name one.
  if (const auto* given = (*d).count("class") ? (*d).at("class").string() : nullptr) className = *given;
  if (className.empty()) {
    fail("an object has no class");
    return nullptr;
  }
  std::string id;
  if (d->count("id")) {
    if (!d->at("id").string()) {
      fail("an id of a " + className + " is not a string");
      return nullptr;
    }
    id = *d->at("id").string();
  }
  // The label used in messages, for instance NSButton "ok", or just NSButton without an id.
  const std::string name = className + (id.empty() ? "" : " \"" + id + "\"");

  std::shared_ptr<Object> object;
  // The standard table is searched first, so a registered class of the same name does not replace
  // a standard one.
  if (auto standard = standardClasses().find(className); standard != standardClasses().end()) {
    object = standard->second();
  } else if (auto factory = foundation::classFromString(className)) {
    object = factory();
  }
  if (!object) {
    fail("unknown class \"" + className + "\" (" + name + ")");
    return nullptr;
  }
  if (!id.empty()) {
    // Ids starting with "$" are kept for "$owner" and "$app". Ids must be unique across the whole
    // file, not just among siblings.
    if (_objects.count(id) || id.front() == '$') {
      fail("the id \"" + id + "\" is used twice or reserved");
      return nullptr;
    }
    // Registered before configure runs, so a nested object that repeats the id of an enclosing one
    // is caught as well.
    _objects[id] = object;
  }
  _created.push_back(object);
  if (!configure(*object, *d, name)) return nullptr;
  return object;
}

// Applies the keys of one description. The blocks below are not alternatives: each one whose cast
// succeeds runs, so an object takes the keys of its base classes as well as its own. Once ok is
// false the remaining readers are skipped through the short-circuit.
bool Loader::configure(Object& object, const Dictionary& d, const std::string& name) {
  // Nested objects are configured in the middle of this call and use the same _used set. The outer
  // set is put aside here and restored at the end, or the outer object's own keys would look
  // unknown.
  std::set<std::string> saved = std::move(_used);
  _used = {"class", "id"};
  bool ok = true;

  if (auto* window = dynamic_cast<Window*>(&object)) {
    // A window without these keys is 480 by 360, titled and closable.
    Rect contentRect(0, 0, 480, 360);
    unsigned long style = kWindowStyleMaskTitled | kWindowStyleMaskClosable;
    ok = ok && readRect(d, "contentRect", name, [&](Rect r) { contentRect = r; });
    ok = ok && readFlags(d, "styleMask", name,
                         {{"titled", kWindowStyleMaskTitled},
                          {"closable", kWindowStyleMaskClosable},
                          {"miniaturizable", kWindowStyleMaskMiniaturizable},
                          {"resizable", kWindowStyleMaskResizable},
                          {"fullSizeContentView", kWindowStyleMaskFullSizeContentView}},
                         [&](unsigned long flags) { style = flags; });
    // The window is initialised once both values are known, and before the title and content view
    // are applied to it.
    if (ok) window->initWithContentRect(contentRect, static_cast<unsigned>(style), BackingStoreType::Buffered, true);
    ok = ok && readString(d, "title", name, [&](const std::string& t) { window->setTitle(t); });
    ok = ok && readBool(d, "excludedFromWindowsMenu", name, [&](bool b) { window->setExcludedFromWindowsMenu(b); });
    if (ok && d.count("contentView")) {
      _used.insert("contentView");
      auto content = std::dynamic_pointer_cast<View>(make(d.at("contentView"), "NSView"));
      // If make has recorded an error it is passed on unchanged. Otherwise the object was made but
      // is not a view, and that needs a message of its own.
      if (!content) return fail(_error.empty() ? "the content view of " + name + " is not a view" : _error);
      window->setContentView(content);
    }
  }

  if (auto* view = dynamic_cast<View*>(&object)) {
    ok = ok && readRect(d, "frame", name, [&](Rect r) { view->setFrame(r); });
    ok = ok && readBool(d, "hidden", name, [&](bool b) { view->setHidden(b); });
    ok = ok && readString(d, "identifier", name, [&](const std::string& s) { view->setIdentifier(s); });
    // The conversion to long drops any fraction, so 2.7 becomes 2.
    ok = ok && readNumber(d, "tag", name, [&](double n) { view->setTag(static_cast<long>(n)); });
    ok = ok && readFlags(d, "autoresizingMask", name,
                         {{"minX", kViewMinXMargin}, {"width", kViewWidthSizable}, {"maxX", kViewMaxXMargin},
                          {"minY", kViewMinYMargin}, {"height", kViewHeightSizable}, {"maxY", kViewMaxYMargin}},
                         [&](unsigned long mask) { view->setAutoresizingMask(static_cast<unsigned>(mask)); });
    ok = ok && readBool(d, "translatesAutoresizingMask", name,
                        [&](bool b) { view->setTranslatesAutoresizingMaskIntoConstraints(b); });
    ok = ok && readBool(d, "wantsLayer", name, [&](bool b) { view->setWantsLayer(b); });
    ok = ok && readString(d, "accessibilityDescription", name,
                          [&](const std::string& s) { view->setAccessibilityDescription(s); });
    // A view without an identifier takes its id as one, so the id can also be used to find it at
    // run time. An explicit, non-empty "identifier" wins because it was read above.
    if (view->identifier().empty() && d.count("id") && d.at("id").string()) view->setIdentifier(*d.at("id").string());
  }

  if (auto* control = dynamic_cast<Control*>(&object)) {
    // The cell is replaced before cellProperties are read, so those properties reach the new cell
    // and not the one the control was created with.
    if (d.count("cellClass")) {
      _used.insert("cellClass");
      std::shared_ptr<Cell> cell;
      if (const std::string* cellClass = d.at("cellClass").string()) {
        if (auto standard = standardClasses().find(*cellClass); standard != standardClasses().end()) {
          cell = std::dynamic_pointer_cast<Cell>(standard->second());
        } else if (auto factory = foundation::classFromString(*cellClass)) {
          cell = std::dynamic_pointer_cast<Cell>(factory());
        }
      }
      // One message covers a value that is not a string, an unknown class and a class that is not
      // a cell.
      if (!cell) return fail("the cell class of " + name + " is not a known cell class");
      control->setCell(cell);
    }
    if (ok && d.count("cellProperties")) {
      _used.insert("cellProperties");
      const Dictionary* properties = d.at("cellProperties").dictionary();
      auto* cell = dynamic_cast<NibConnectable*>(control->cell().get());
      if (!properties) return fail("\"cellProperties\" of " + name + " is not a JSON object");
      for (const auto& [key, value] : *properties) {
        // A cell that takes no properties fails at the first key, while an empty object is
        // accepted for any cell.
        if (!cell || !cell->setNibProperty(key, value)) return fail("the cell of " + name + " has no property \"" + key + "\"");
      }
    }
    ok = ok && readBool(d, "enabled", name, [&](bool b) { control->setEnabled(b); });
    ok = ok && readString(d, "stringValue", name, [&](const std::string& s) { control->setStringValue(s); });
    ok = ok && readEnum<TextAlignment>(d, "alignment", name,
                                       {{"left", TextAlignment::Left}, {"right", TextAlignment::Right},
                                        {"center", TextAlignment::Center}, {"natural", TextAlignment::Natural}},
                                       [&](TextAlignment a) { control->setAlignment(a); });
    ok = ok && readEnum<ControlSize>(d, "controlSize", name,
                                     {{"regular", ControlSize::Regular}, {"small", ControlSize::Small}, {"mini", ControlSize::Mini}},
                                     [&](ControlSize s) { control->setControlSize(s); });
    if (ok && d.count("font")) {
      _used.insert("font");
      const Value& font = d.at("font");
      const std::string* fontName = font["name"].string();
      // Without a name the system font is used. A size below zero or an empty name yields no font
      // and ends in the error below.
      auto made = fontName ? Font::fontWithName(*fontName, font["size"].doubleValue())
                           : Font::systemFontOfSize(font["size"].doubleValue());
      if (!made || !font.dictionary()) return fail("the font of " + name + " is not {\"name\", \"size\"}");
      control->setFont(made);
    }
  }

  if (auto* button = dynamic_cast<Button*>(&object)) {
    ok = ok && readString(d, "title", name, [&](const std::string& s) { button->setTitle(s); });
    ok = ok && readEnum<ButtonType>(d, "buttonType", name,
                                    {{"momentaryPushIn", ButtonType::MomentaryPushIn},
                                     {"pushOnPushOff", ButtonType::PushOnPushOff},
                                     {"toggle", ButtonType::Toggle},
                                     {"switch", ButtonType::Switch},
                                     {"radio", ButtonType::Radio},
                                     {"onOff", ButtonType::OnOff}},
                                    [&](ButtonType t) { button->setButtonType(t); });
    ok = ok && readNumber(d, "state", name, [&](double n) { button->setState(static_cast<long>(n)); });
    ok = ok && readString(d, "keyEquivalent", name, [&](const std::string& s) { button->setKeyEquivalent(s); });
    ok = ok && readBool(d, "bordered", name, [&](bool b) { button->setBordered(b); });
    // An unknown image name is not an error: imageNamed then returns null, and that is what the
    // button is given.
    ok = ok && readString(d, "image", name, [&](const std::string& s) { button->setImage(Image::imageNamed(s)); });
  }

  // Shared by the buttons here and the menu items further down.
  static const std::map<std::string, unsigned long> kModifierNames = {{"command", kEventModifierFlagCommand},
                                                                      {"shift", kEventModifierFlagShift},
                                                                      {"option", kEventModifierFlagOption},
                                                                      {"control", kEventModifierFlagControl}};
  if (auto* button = dynamic_cast<Button*>(&object)) {
    ok = ok && readFlags(d, "keyEquivalentModifierMask", name, kModifierNames,
                         [&](unsigned long mask) { button->setKeyEquivalentModifierMask(mask); });
  }

  if (auto* field = dynamic_cast<TextField*>(&object)) {
    // Read before the other text field keys, so that "editable" or "bezeled" in the same
    // description are applied on top of what initLabel sets up. A false value changes nothing.
    ok = ok && readBool(d, "label", name, [&](bool b) {
      if (b) field->initLabel();
    });
    ok = ok && readBool(d, "editable", name, [&](bool b) { field->setEditable(b); });
    ok = ok && readBool(d, "selectable", name, [&](bool b) { field->setSelectable(b); });
    ok = ok && readBool(d, "bezeled", name, [&](bool b) { field->setBezeled(b); });
    ok = ok && readBool(d, "drawsBackground", name, [&](bool b) { field->setDrawsBackground(b); });
    ok = ok && readString(d, "placeholderString", name, [&](const std::string& s) { field->setPlaceholderString(s); });
    ok = ok && readEnum<LineBreakMode>(d, "lineBreakMode", name,
                                       {{"clipping", LineBreakMode::Clipping},
                                        {"truncatingHead", LineBreakMode::TruncatingHead},
                                        {"truncatingTail", LineBreakMode::TruncatingTail},
                                        {"truncatingMiddle", LineBreakMode::TruncatingMiddle}},
                                       [&](LineBreakMode m) { field->cell()->setLineBreakMode(m); });
  }

  if (auto* slider = dynamic_cast<Slider*>(&object)) {
    // The range comes before the value, so the value is set when both limits from the file are in
    // place.
    ok = ok && readNumber(d, "minValue", name, [&](double n) { slider->setMinValue(n); });
    ok = ok && readNumber(d, "maxValue", name, [&](double n) { slider->setMaxValue(n); });
    ok = ok && readNumber(d, "doubleValue", name, [&](double n) { slider->setDoubleValue(n); });
  }

  if (auto* progress = dynamic_cast<ProgressIndicator*>(&object)) {
    ok = ok && readEnum<ProgressIndicatorStyle>(d, "style", name,
                                                {{"bar", ProgressIndicatorStyle::Bar}, {"spinning", ProgressIndicatorStyle::Spinning}},
                                                [&](ProgressIndicatorStyle s) { progress->setStyle(s); });
    ok = ok && readEnum<ControlSize>(d, "controlSize", name,
                                     {{"regular", ControlSize::Regular}, {"small", ControlSize::Small}, {"mini", ControlSize::Mini}},
                                     [&](ControlSize s) { progress->setControlSize(s); });
    ok = ok && readBool(d, "displayedWhenStopped", name, [&](bool b) { progress->setDisplayedWhenStopped(b); });
  }

  if (auto* imageView = dynamic_cast<ImageView*>(&object)) {
    ok = ok && readString(d, "image", name, [&](const std::string& s) { imageView->setImage(Image::imageNamed(s)); });
    ok = ok && readEnum<ImageScaling>(d, "imageScaling", name,
                                      {{"proportionallyDown", ImageScaling::ProportionallyDown},
                                       {"axesIndependently", ImageScaling::AxesIndependently},
                                       {"none", ImageScaling::None},
                                       {"proportionallyUpOrDown", ImageScaling::ProportionallyUpOrDown}},
                                      [&](ImageScaling s) { imageView->setImageScaling(s); });
  }

  if (auto* menu = dynamic_cast<Menu*>(&object)) {
    ok = ok && readString(d, "title", name, [&](const std::string& s) { menu->setTitle(s); });
    ok = ok && readBool(d, "autoenablesItems", name, [&](bool b) { menu->setAutoenablesItems(b); });
    // Items are added in list order. Each may hold a submenu, which comes back to this block
    // through make, so menus can nest to any depth.
    if (ok && d.count("items")) {
      _used.insert("items");
      const auto* items = d.at("items").array();
      if (!items) return fail("\"items\" of " + name + " is not a list");
      for (const Value& entry : *items) {
        std::shared_ptr<MenuItem> item;
        // A separator does not go through make. It therefore has no id, is not woken, and the
        // other keys of its entry are not read.
        if (entry["separator"].boolValue()) {
          item = MenuItem::separatorItem();
        } else {
          item = std::dynamic_pointer_cast<MenuItem>(make(entry, "NSMenuItem"));
          if (!item) return fail(_error.empty() ? "an item of " + name + " is not a menu item" : _error);
        }
        menu->addItem(item);
      }
    }
  }

  if (auto* item = dynamic_cast<MenuItem*>(&object)) {
    ok = ok && readString(d, "title", name, [&](const std::string& s) { item->setTitle(s); });
    ok = ok && readString(d, "keyEquivalent", name, [&](const std::string& s) { item->setKeyEquivalent(s); });
    ok = ok && readFlags(d, "keyEquivalentModifierMask", name, kModifierNames,
                         [&](unsigned long mask) { item->setKeyEquivalentModifierMask(mask); });
    ok = ok && readNumber(d, "tag", name, [&](double n) { item->setTag(static_cast<long>(n)); });
    ok = ok && readNumber(d, "state", name, [&](double n) { item->setState(static_cast<long>(n)); });
    ok = ok && readBool(d, "enabled", name, [&](bool b) { item->setEnabled(b); });
    ok = ok && readBool(d, "hidden", name, [&](bool b) { item->setHidden(b); });
    ok = ok && readNumber(d, "indentationLevel", name, [&](double n) { item->setIndentationLevel(static_cast<long>(n)); });
    ok = ok && readString(d, "image", name, [&](const std::string& s) { item->setImage(Image::imageNamed(s)); });
    if (ok && d.count("submenu")) {
      _used.insert("submenu");
      auto submenu = std::dynamic_pointer_cast<Menu>(make(d.at("submenu"), "NSMenu"));
      if (!submenu) return fail(_error.empty() ? "the submenu of " + name + " is not a menu" : _error);
      item->setSubmenu(submenu);
    }
  }

  // The action is only noted here and is attached by resolveAction once the file's objects have
  // all been made.
  if (dynamic_cast<Control*>(&object) || dynamic_cast<MenuItem*>(&object)) {
    std::string action;
    std::string target;
    ok = ok && readString(d, "action", name, [&](const std::string& s) { action = s; });
    ok = ok && readString(d, "target", name, [&](const std::string& s) { target = s; });
    // A target means nothing without an action, so the description is refused instead of the key
    // being ignored.
    if (ok && !target.empty() && action.empty()) return fail(name + " has a target but no action");
    // Gets a shared pointer back from the plain reference. This works because make already holds
    // the object in a shared_ptr.
    if (ok && !action.empty()) _actions.push_back({object.weak_from_this().lock(), action, target, name});
  }

  if (auto* table = dynamic_cast<TableView*>(&object)) {
    ok = ok && readNumber(d, "rowHeight", name, [&](double n) { table->setRowHeight(n); });
    ok = ok && readBool(d, "usesAlternatingRowBackgroundColors", name,
                        [&](bool b) { table->setUsesAlternatingRowBackgroundColors(b); });
    if (ok && d.count("columns")) {
      _used.insert("columns");
      const auto* columns = d.at("columns").array();
      if (!columns) return fail("\"columns\" of " + name + " is not a list");
      for (const Value& column : *columns) {
        const std::string* identifier = column["identifier"].string();
        if (!identifier) return fail("a column of " + name + " has no identifier");
        // A column is 100 wide unless "width" is a number.
        auto made = std::make_shared<TableColumn>(*identifier, column["width"].isNumber() ? column["width"].doubleValue() : 100);
        if (const std::string* title = column["title"].string()) made->setTitle(*title);
        table->addTableColumn(made);
      }
    }
    if (ok && d.count("cellPrototypes")) {
      _used.insert("cellPrototypes");
      const Dictionary* prototypes = d.at("cellPrototypes").dictionary();
      if (!prototypes) return fail("\"cellPrototypes\" of " + name + " is not a JSON object");
      for (const auto& [identifier, description] : *prototypes) {
        // Checked now, made afresh for every cell.
        const Value document(Dictionary{{"objects", foundation::Array{description}}});
        // The prototype becomes a one-object file of its own. It then has its own Loader and its
        // own ids, which may repeat those of the enclosing file and can be used again in every
        // cell.
        auto file = InterfaceFile::fromJson(*document.toJson(), _file + " (prototype \"" + identifier + "\")");
        std::string reason;
        std::vector<std::shared_ptr<Object>> made;
        if (!file || !file->instantiateWithOwner(_owner, &reason, &made)) return fail(reason.substr(reason.find(": ") + 2));
        // A trial run exposes mistakes in the prototype while the file loads, not when the first
        // cell is needed. The objects made by the trial are dropped at the end of this pass.
        if (made.size() != 1 || !std::dynamic_pointer_cast<View>(made.front())) {
          return fail("the prototype \"" + identifier + "\" of " + name + " is not a view");
        }
        // The lambda shares ownership of file, so the prototype outlives this Loader. Each call
        // builds a new view and connects it to the owner passed in.
        table->registerPrototype(identifier, [file](const std::shared_ptr<Object>& owner) -> std::shared_ptr<View> {
          std::vector<std::shared_ptr<Object>> objects;
          // Asking for the objects keeps them away from the owner's takeTopLevelObjects. The
          // caller receives the cell and has to hold it. A failure gives nullptr without a
          // message.
          if (!file->instantiateWithOwner(owner, nullptr, &objects) || objects.empty()) return nullptr;
          return std::dynamic_pointer_cast<View>(objects.front());
        });
      }
    }
  }

  if (auto* cellView = dynamic_cast<TableCellView*>(&object); ok && cellView && d.count("textField")) {
    _used.insert("textField");
    auto field = std::dynamic_pointer_cast<TextField>(make(d.at("textField"), "NSTextField"));
    if (!field) return fail(_error.empty() ? "the text field of " + name + " is not a text field" : _error);
    // Added before the entries of "subviews", so the text field comes first among the views this
    // file puts into the cell.
    cellView->addSubview(field);
    cellView->setTextField(field);
  }

  // Children are made after the view's own keys have been applied, so its frame is already set
  // when they are added. They are added in list order.
  if (auto* view = dynamic_cast<View*>(&object); ok && view && d.count("subviews")) {
    _used.insert("subviews");
    const auto* subviews = d.at("subviews").array();
    if (!subviews) return fail("\"subviews\" of " + name + " is not a list");
    for (const Value& entry : *subviews) {
      auto subview = std::dynamic_pointer_cast<View>(make(entry, "NSView"));
      if (!subview) return fail(_error.empty() ? "a subview of " + name + " is not a view" : _error);
      view->addSubview(subview);
    }
  }

  // Custom properties come after the standard keys and the children, so setNibProperty sees an
  // object that is otherwise configured. The first key it refuses ends the load.
  if (ok && d.count("properties")) {
    _used.insert("properties");
    const Dictionary* properties = d.at("properties").dictionary();
    auto* target = dynamic_cast<NibConnectable*>(&object);
    if (!properties) return fail("\"properties\" of " + name + " is not a JSON object");
    for (const auto& [key, value] : *properties) {
      if (!target || !target->setNibProperty(key, value)) return fail(name + " has no property \"" + key + "\"");
    }
  }

  // Any key that no block has read is an error, which catches misspellings and keys of another
  // kind, such as "minValue" on a plain view. A new key must therefore go through a reader or be
  // inserted into _used by hand.
  if (ok) {
    for (const auto& entry : d) {
      if (!_used.count(entry.first)) return fail("unknown key \"" + entry.first + "\" for " + name);
    }
  }
  _used = std::move(saved);
  return ok;
}

// Finds the object behind an id, with the two reserved ids handled first. It returns nullptr for
// an unknown id, and also for "$owner" when the file is loaded without an owner; the callers
// report either as a missing object.
std::shared_ptr<Object> Loader::resolve(const std::string& id) {
  if (id == "$owner") return _owner;
  if (id == "$app") return Application::sharedApplication();
  auto found = _objects.find(id);
  return found == _objects.end() ? nullptr : found->second;
}

bool Loader::resolveAction(const PendingAction& pending) {
  std::shared_ptr<Object> target;
  // An empty target or "$first" leaves target null, which stands for the responder chain. What
  // will answer the action is then unknown at load time, so the selector check is skipped.
  if (!pending.target.empty() && pending.target != "$first") {
    target = resolve(pending.target);
    if (!target) return fail("action \"" + pending.action + "\" of " + pending.sourceName + ": no target \"" + pending.target + "\"");
    // A named target must answer the selector now, so a misspelt action fails the load and not the
    // first click.
    if (!target->respondsToSelector(pending.action)) {
      return fail("action \"" + pending.action + "\" of " + pending.sourceName + ": target \"" + pending.target + "\" (" +
                  target->className() + ") has no such action");
    }
  }
  if (auto* control = dynamic_cast<Control*>(pending.source.get())) {
    control->setAction(pending.action);
    control->setTarget(target);
  } else if (auto* item = dynamic_cast<MenuItem*>(pending.source.get())) {
    item->setAction(pending.action);
    item->setTarget(target);
  } else {
    // Reached from "connections", where the source can be any object with an id. Inline actions
    // are noted for controls and menu items alone.
    return fail("action \"" + pending.action + "\": " + pending.sourceName + " sends no actions");
  }
  return true;
}

// Makes one connection. The keys are tried in the order outlet, action, binding, and the first one
// that holds a string decides the kind.
bool Loader::connect(const Value& connection) {
  const std::string* source = connection["source"].string();
  if (!connection.dictionary() || !source) return fail("a connection has no source");
  auto from = resolve(*source);
  if (!from) return fail("connection from \"" + *source + "\": no such object");
  if (const std::string* outlet = connection["outlet"].string()) {
    const std::string* destination = connection["destination"].string();
    if (!destination) return fail("outlet \"" + *outlet + "\" of \"" + *source + "\" has no destination");
    auto to = resolve(*destination);
    if (!to) return fail("outlet \"" + *outlet + "\" of \"" + *source + "\": no object \"" + *destination + "\"");
    auto* connectable = dynamic_cast<NibConnectable*>(from.get());
    // The source decides whether it has the outlet and accepts the object, so a wrong name and a
    // wrong type share one message that gives both classes.
    if (!connectable || !connectable->setOutlet(*outlet, to)) {
      return fail("no outlet \"" + *outlet + "\" on \"" + *source + "\" (" + from->className() +
                  ") that takes \"" + *destination + "\" (" + to->className() + ")");
    }
    return true;
  }
  if (const std::string* action = connection["action"].string()) {
    const std::string* target = connection["target"].string();
    // Without a "target" the empty string is passed on, which resolveAction takes as the responder
    // chain. The source is quoted to match how ids appear in other messages.
    return resolveAction({from, *action, target ? *target : "", "\"" + *source + "\""});
  }
  if (const std::string* binding = connection["binding"].string()) {
    // Bound to the shared user defaults controller: "values.<key>".
    const std::string* keyPath = connection["keyPath"].string();
    static const std::string kValuesPrefix = "values.";
    // The rfind from position 0 is a prefix test, and the size check refuses "values." with
    // nothing after it. "values.volume" binds to the setting "volume".
    if (!keyPath || keyPath->rfind(kValuesPrefix, 0) != 0 || keyPath->size() == kValuesPrefix.size()) {
      return fail("binding \"" + *binding + "\" of \"" + *source + "\" needs a key path \"values.<setting>\"");
    }
    auto control = std::dynamic_pointer_cast<Control>(from);
    if (!control || !DefaultsBinding::bind(control, *binding, foundation::UserDefaults::standardUserDefaults(),
                                           keyPath->substr(kValuesPrefix.size()))) {
      return fail("\"" + *source + "\" (" + from->className() + ") has no binding \"" + *binding + "\"");
    }
    return true;
  }
  return fail("a connection from \"" + *source + "\" is neither an outlet, an action nor a binding");
}

// Runs the stages in a fixed order: make the objects, attach inline actions, make connections,
// hand over ownership, wake. Each stage relies on the ones before it being complete. A failure
// returns before the hand-over, so topLevelObjects is left untouched.
bool Loader::load(const Value& document, std::string* error, std::vector<std::shared_ptr<Object>>* topLevelObjects) {
  auto report = [&] {
    if (error) *error = _error;
    return false;
  };
  if (!document.dictionary()) {
    fail("not a JSON object");
    return report();
  }
  // Just two keys are allowed at the top level, and either may be missing.
  for (const auto& entry : *document.dictionary()) {
    if (entry.first != "objects" && entry.first != "connections") {
      fail("unknown key \"" + entry.first + "\"");
      return report();
    }
  }
  std::vector<std::shared_ptr<Object>> topLevel;
  if (const Value& objects = document["objects"]; !objects.isNone()) {
    if (!objects.array()) {
      fail("\"objects\" is not a list");
      return report();
    }
    for (const Value& description : *objects.array()) {
      auto object = make(description, nullptr);
      if (!object) return report();
      topLevel.push_back(object);
    }
  }
  // All ids are known from here on, so an action may name an object described after its own
  // control.
  for (const PendingAction& pending : _actions) {
    if (!resolveAction(pending)) return report();
  }
  // Connections follow the inline actions, so an action given here for the same control is set
  // after its inline one.
  if (const Value& connections = document["connections"]; !connections.isNone()) {
    if (!connections.array()) {
      fail("\"connections\" is not a list");
      return report();
    }
    for (const Value& connection : *connections.array()) {
      if (!connect(connection)) return report();
    }
  }
  // Someone must own the top-level objects once this Loader is gone. The caller's list comes first
  // and is added to, not replaced; next comes an owner that can keep them.
  if (topLevelObjects) {
    topLevelObjects->insert(topLevelObjects->end(), topLevel.begin(), topLevel.end());
  } else if (auto* keeper = dynamic_cast<NibConnectable*>(_owner.get())) {
    keeper->takeTopLevelObjects(topLevel);
  } else {
    // An owner that cannot keep them: they live as long as the process, as the platform's do.
    static std::vector<std::shared_ptr<Object>> unowned;
    unowned.insert(unowned.end(), topLevel.begin(), topLevel.end());
  }
  // Waking waits until outlets and actions are connected and the objects have an owner, so
  // awakeFromNib can use them.
  for (const auto& object : _created) {
    if (auto* awaking = dynamic_cast<NibAwaking*>(object.get())) awaking->awakeFromNib();
  }
  // The owner is woken last, when the objects of the file are ready. Every load with this owner
  // does so, including the trial of a cell prototype and each cell made from one, so its
  // awakeFromNib can run several times.
  if (auto* awaking = dynamic_cast<NibAwaking*>(_owner.get())) awaking->awakeFromNib();
  return true;
}

}  // namespace

std::shared_ptr<InterfaceFile> InterfaceFile::named(const std::string& name, std::string* error) {
  return named(name, foundation::Bundle::main(), error);
}

std::shared_ptr<InterfaceFile> InterfaceFile::named(const std::string& name, const foundation::Bundle& bundle,
                                                    std::string* error) {
  // The name is looked up as a plain resource name without its extension, so a path is refused
  // here and belongs in fromFile.
  if (name.empty() || name.find('/') != std::string::npos) {
    if (error) *error = "\"" + name + "\" is not an interface file name";
    return nullptr;
  }
  auto path = bundle.pathForResource(name, "json");
  if (!path) {
    if (error) *error = "no interface file \"" + name + "\" in " + bundle.resourcePath();
    return nullptr;
  }
  return fromFile(*path, error);
}

std::shared_ptr<InterfaceFile> InterfaceFile::fromFile(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = path + ": cannot be read";
    return nullptr;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Messages show the last path component, so "ui/Main.json" is reported as "Main.json".
  const size_t slash = path.find_last_of('/');
  return fromJson(text, slash == std::string::npos ? path : path.substr(slash + 1), error);
}

std::shared_ptr<InterfaceFile> InterfaceFile::fromJson(std::string_view text, const std::string& fileName,
                                                       std::string* error) {
  std::string reason;
  // This checks the JSON syntax alone. Unknown classes, keys and ids come to light when the file
  // is instantiated.
  auto document = foundation::Value::fromJson(text, &reason);
  if (!document) {
    if (error) *error = fileName + ": not JSON: " + reason;
    return nullptr;
  }
  return std::shared_ptr<InterfaceFile>(new InterfaceFile(fileName, std::move(*document)));
}

bool InterfaceFile::instantiateWithOwner(const std::shared_ptr<foundation::Object>& owner, std::string* error,
                                         std::vector<std::shared_ptr<foundation::Object>>* topLevelObjects) const {
  // A new Loader for each call keeps ids and pending actions of separate instantiations apart and
  // leaves the stored document unchanged.
  Loader loader(_fileName, owner);
  return loader.load(_document, error, topLevelObjects);
}

bool InterfaceFile::isStandardClass(std::string_view className) {
  return standardClasses().find(className) != standardClasses().end();
}

}  // namespace appkit
