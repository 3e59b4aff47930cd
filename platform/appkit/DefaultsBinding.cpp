/*
 * Ties one property of a control to one key in user defaults. bind registers an observer, shows
 * the stored value and gives the binding to the control, which keeps it alive; the binding holds
 * the control weakly, so they form no ownership cycle. Values from the defaults arrive through
 * show, and a value binding writes the user's changes back through controlValueDidChange.
 */
#include "DefaultsBinding.h"

#include "Button.h"
#include "Slider.h"
#include "TextField.h"

namespace appkit {

std::shared_ptr<DefaultsBinding> DefaultsBinding::bind(const std::shared_ptr<Control>& control, const std::string& binding,
                                                       std::shared_ptr<foundation::UserDefaults> defaults, std::string key) {
  if (!control || !defaults || key.empty()) return nullptr;
  Kind kind;
  if (binding == "value") {
    const bool takesValue = std::dynamic_pointer_cast<Button>(control) || std::dynamic_pointer_cast<Slider>(control) ||
                            std::dynamic_pointer_cast<TextField>(control);
    if (!takesValue) return nullptr;
    kind = Kind::Value;
  } else if (binding == "enabled") {
    kind = Kind::Enabled;
  } else if (binding == "hidden") {
    kind = Kind::Hidden;
  } else {
    return nullptr;
  }
  // The constructor is private, so std::make_shared could not call it.
  std::shared_ptr<DefaultsBinding> made(new DefaultsBinding(kind, control, std::move(defaults), std::move(key)));
  std::weak_ptr<DefaultsBinding> weakMade = made;
  // A strong pointer here would let the observer keep the binding alive, and the destructor that
  // removes the observer might never run.
  made->_token = made->_defaults->addObserver(made->_key, [weakMade](const foundation::Value& value) {
    if (auto live = weakMade.lock()) live->show(value);
  });
  // Shows the stored value now, without waiting for a change.
  made->show(made->_defaults->objectForKey(made->_key));
  control->addDefaultsBinding(made);
  return made;
}

DefaultsBinding::DefaultsBinding(Kind kind, std::weak_ptr<Control> control,
                                 std::shared_ptr<foundation::UserDefaults> defaults, std::string key)
    : _kind(kind), _control(std::move(control)), _defaults(std::move(defaults)), _key(std::move(key)) {}

DefaultsBinding::~DefaultsBinding() {
  // A token of 0 means no observer was registered.
  if (_token) _defaults->removeObserver(_token);
}

void DefaultsBinding::show(const foundation::Value& value) {
  auto control = _control.lock();
  if (!control) return;
  switch (_kind) {
    case Kind::Enabled:
      control->setEnabled(value.boolValue());
      return;
    case Kind::Hidden:
      control->setHidden(value.boolValue());
      return;
    case Kind::Value:
      break;
  }
  if (auto button = std::dynamic_pointer_cast<Button>(control)) {
    button->setState(value.boolValue() ? kControlStateValueOn : kControlStateValueOff);
  } else if (auto slider = std::dynamic_pointer_cast<Slider>(control)) {
    slider->setDoubleValue(value.doubleValue());
  } else {
    // A value with no string form clears the text.
    control->setStringValue(value.stringValue().value_or(""));
  }
}

void DefaultsBinding::controlValueDidChange() {
  auto control = _control.lock();
  if (!control || _kind != Kind::Value) return;
  if (auto button = std::dynamic_pointer_cast<Button>(control)) {
    // Any state other than off is stored as true, so a third state would come back from the
    // defaults as on.
    _defaults->setBool(button->state() != kControlStateValueOff, _key);
  } else if (auto slider = std::dynamic_pointer_cast<Slider>(control)) {
    _defaults->setDouble(slider->doubleValue(), _key);
  } else {
    _defaults->setObject(foundation::Value(control->stringValue()), _key);
  }
}

}  // namespace appkit
