#pragma once
// A link of the responder chain: events and actions that the object does not handle go on to
// its next responder. Also the optional protocols an object may implement, asked by
// dynamic_cast at the time they matter ("implements").

#include <memory>
#include <string>
#include <string_view>

#include "Event.h"
#include "foundation/Object.h"

namespace appkit {

class MenuItem;

// What a validated item tells its validator: the action it would send and its tag.
class ValidatedUserInterfaceItem {
 public:
  virtual const std::string& action() const = 0;
  virtual long tag() const = 0;

 protected:
  ~ValidatedUserInterfaceItem() = default;
};

// Implemented by targets that decide whether an item (menu item, toolbar item) is enabled.
class UserInterfaceValidations {
 public:
  virtual bool validateUserInterfaceItem(const ValidatedUserInterfaceItem& item) = 0;

 protected:
  ~UserInterfaceValidations() = default;
};

// Implemented by targets that decide about menu items in particular; asked before the above.
class MenuItemValidation {
 public:
  virtual bool validateMenuItem(MenuItem& item) = 0;

 protected:
  ~MenuItemValidation() = default;
};

// Implemented by objects that want a call once an interface file has made and connected them.
class NibAwaking {
 public:
  virtual void awakeFromNib() = 0;

 protected:
  ~NibAwaking() = default;
};

class Responder : public foundation::Object {
 public:
  virtual std::shared_ptr<Responder> nextResponder() const { return _nextResponder.lock(); }
  void setNextResponder(const std::shared_ptr<Responder>& next) { _nextResponder = next; }

  // Sends the action to the first object in the chain, from this one, that has it.
  bool tryToPerform(std::string_view action, foundation::Object* sender);
  // The first object in the chain, from this one, that has the action; null when none.
  Responder* targetInChainForAction(std::string_view action);

  virtual bool acceptsFirstResponder() const { return false; }
  virtual bool becomeFirstResponder() { return true; }
  virtual bool resignFirstResponder() { return true; }

  // By default events go on along the chain.
  virtual void keyDown(const Event& event);
  virtual void keyUp(const Event& event);
  virtual void mouseDown(const Event& event);
  virtual void mouseUp(const Event& event);
  // True when the object (or what it contains) took the key equivalent.
  virtual bool performKeyEquivalent(const Event& event);

 private:
  std::weak_ptr<Responder> _nextResponder;
};

}  // namespace appkit
