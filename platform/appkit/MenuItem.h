#pragma once
// One entry of a menu: title, action and target, key equivalent with modifier mask, state,
// enabled flag, submenu, represented object, custom view, image, indentation, separators.
// Its setters are the ones bindings deliver to (see foundation::bindProperty).

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Event.h"
#include "Image.h"
#include "Responder.h"

namespace appkit {

class Menu;
class View;

class MenuItem : public foundation::Object, public ValidatedUserInterfaceItem {
 public:
  MenuItem() = default;
  // The platform's initializer: title, action ("" for none) and key equivalent ("" for none).
  MenuItem(std::string title, std::string action, std::string keyEquivalent);
  static std::shared_ptr<MenuItem> separatorItem();

  const std::string& title() const { return _title; }
  void setTitle(const std::string& title) { _title = title; }
  const std::string& action() const override { return _action; }
  void setAction(std::string action) { _action = std::move(action); }
  std::shared_ptr<foundation::Object> target() const { return _target.lock(); }
  void setTarget(const std::shared_ptr<foundation::Object>& target) { _target = target; }
  long tag() const override { return _tag; }
  void setTag(long tag) { _tag = tag; }

  const std::string& keyEquivalent() const { return _keyEquivalent; }
  void setKeyEquivalent(const std::string& key) { _keyEquivalent = key; }
  ModifierFlags keyEquivalentModifierMask() const { return _keyEquivalentModifierMask; }
  void setKeyEquivalentModifierMask(ModifierFlags mask) { _keyEquivalentModifierMask = mask; }

  long state() const { return _state; }
  void setState(long state) { _state = state; }
  bool isEnabled() const { return _enabled; }
  void setEnabled(bool enabled) { _enabled = enabled; }
  bool isHidden() const { return _hidden; }
  void setHidden(bool hidden) { _hidden = hidden; }
  bool isSeparatorItem() const { return _separator; }

  std::shared_ptr<Menu> submenu() const { return _submenu; }
  void setSubmenu(const std::shared_ptr<Menu>& submenu);
  bool hasSubmenu() const { return _submenu != nullptr; }
  // The menu that holds this item.
  std::shared_ptr<Menu> menu() const { return _menu.lock(); }

  // Bindings that follow other objects for this item; they end with it.
  void addBinding(foundation::Binding binding) { _bindings.push_back(std::move(binding)); }

  std::shared_ptr<foundation::Object> representedObject() const { return _representedObject; }
  void setRepresentedObject(std::shared_ptr<foundation::Object> object) { _representedObject = std::move(object); }
  // A custom view shown in place of the title; the view leaves the item (or superview) that had it.
  std::shared_ptr<View> view() const { return _view; }
  void setView(const std::shared_ptr<View>& view);
  std::shared_ptr<Image> image() const { return _image; }
  void setImage(std::shared_ptr<Image> image) { _image = std::move(image); }
  long indentationLevel() const { return _indentationLevel; }
  void setIndentationLevel(long level) { _indentationLevel = std::clamp(level, 0L, 15L); }

  std::string description() const override;

 private:
  friend class Menu;

  std::string _title;
  std::string _action;
  std::weak_ptr<foundation::Object> _target;
  long _tag = 0;
  std::string _keyEquivalent;
  ModifierFlags _keyEquivalentModifierMask = kEventModifierFlagCommand;
  long _state = 0;
  bool _enabled = true;
  bool _hidden = false;
  bool _separator = false;
  std::shared_ptr<Menu> _submenu;
  std::weak_ptr<Menu> _menu;
  std::shared_ptr<foundation::Object> _representedObject;
  std::vector<foundation::Binding> _bindings;
  std::shared_ptr<View> _view;
  std::shared_ptr<Image> _image;
  long _indentationLevel = 0;
};

}  // namespace appkit
