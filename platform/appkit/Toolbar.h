#pragma once
// A window's toolbar: items made by the delegate for identifiers, inserted at indices; clicking
// an item sends its action and, when the delegate lists it as selectable, selects it.

#include <memory>
#include <string>
#include <vector>

#include "Image.h"
#include "Responder.h"

namespace appkit {

class Toolbar;

class ToolbarItem : public foundation::Object, public ValidatedUserInterfaceItem {
 public:
  explicit ToolbarItem(std::string identifier) : _identifier(std::move(identifier)) {}

  const std::string& itemIdentifier() const { return _identifier; }
  const std::string& label() const { return _label; }
  void setLabel(std::string label) { _label = std::move(label); }
  std::shared_ptr<Image> image() const { return _image; }
  void setImage(std::shared_ptr<Image> image) { _image = std::move(image); }
  std::shared_ptr<foundation::Object> target() const { return _target.lock(); }
  void setTarget(const std::shared_ptr<foundation::Object>& target) { _target = target; }
  const std::string& action() const override { return _action; }
  void setAction(std::string action) { _action = std::move(action); }
  long tag() const override { return _tag; }
  void setTag(long tag) { _tag = tag; }

 private:
  std::string _identifier;
  std::string _label;
  std::shared_ptr<Image> _image;
  std::weak_ptr<foundation::Object> _target;
  std::string _action;
  long _tag = 0;
};

// The toolbar's delegate; every operation has the platform's default.
class ToolbarDelegate {
 public:
  virtual std::vector<std::string> toolbarAllowedItemIdentifiers(Toolbar&) { return {}; }
  virtual std::vector<std::string> toolbarDefaultItemIdentifiers(Toolbar&) { return {}; }
  virtual std::vector<std::string> toolbarSelectableItemIdentifiers(Toolbar&) { return {}; }
  virtual std::shared_ptr<ToolbarItem> toolbarItemForItemIdentifier(Toolbar&, const std::string& identifier,
                                                                    bool /*willBeInsertedIntoToolbar*/) {
    return std::make_shared<ToolbarItem>(identifier);
  }

 protected:
  ~ToolbarDelegate() = default;
};

enum class ToolbarDisplayMode { Default = 0, IconAndLabel = 1, IconOnly = 2, LabelOnly = 3 };

class Toolbar : public foundation::Object {
 public:
  explicit Toolbar(std::string identifier) : _identifier(std::move(identifier)) {}

  const std::string& identifier() const { return _identifier; }
  ToolbarDisplayMode displayMode() const { return _displayMode; }
  void setDisplayMode(ToolbarDisplayMode mode) { _displayMode = mode; }
  bool allowsUserCustomization() const { return _allowsUserCustomization; }
  void setAllowsUserCustomization(bool allows) { _allowsUserCustomization = allows; }
  bool autosavesConfiguration() const { return _autosavesConfiguration; }
  void setAutosavesConfiguration(bool autosaves) { _autosavesConfiguration = autosaves; }

  std::shared_ptr<foundation::Object> delegate() const { return _delegate.lock(); }
  // The delegate's default items are inserted now.
  void setDelegate(const std::shared_ptr<foundation::Object>& delegate);

  // Asks the delegate for the item; an identifier the delegate does not allow, an index out of
  // range or no item from the delegate inserts nothing.
  void insertItemWithItemIdentifier(const std::string& identifier, long index);
  void removeItemAtIndex(long index);
  const std::vector<std::shared_ptr<ToolbarItem>>& items() const { return _items; }

  const std::string& selectedItemIdentifier() const { return _selectedItemIdentifier; }
  // Only identifiers the delegate lists as selectable can be selected.
  void setSelectedItemIdentifier(const std::string& identifier);

  // A click on the item at `index`.
  bool clickItemAtIndex(long index);

 private:
  std::string _identifier;
  ToolbarDisplayMode _displayMode = ToolbarDisplayMode::Default;
  bool _allowsUserCustomization = false;
  bool _autosavesConfiguration = false;
  std::weak_ptr<foundation::Object> _delegate;
  std::vector<std::shared_ptr<ToolbarItem>> _items;
  std::string _selectedItemIdentifier;
};

}  // namespace appkit
