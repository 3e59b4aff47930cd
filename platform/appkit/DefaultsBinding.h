#pragma once
// A binding of a control to a user default, as interface files declare them: the control shows
// the default's value now and after every change by any writer; for the "value" binding, the
// user's changes to the control are written back. Bindings: "value" (a button's on/off state,
// a slider's number, a text field's text), "enabled" and "hidden" (read only). Defaults
// observers run on the writer's thread: write bound settings on the main thread.

#include <memory>
#include <string>

#include "foundation/UserDefaults.h"

namespace appkit {

class Control;

class DefaultsBinding {
 public:
  enum class Kind { Value, Enabled, Hidden };

  // Null for a binding name the control cannot take.
  static std::shared_ptr<DefaultsBinding> bind(const std::shared_ptr<Control>& control, const std::string& binding,
                                               std::shared_ptr<foundation::UserDefaults> defaults, std::string key);
  ~DefaultsBinding();
  DefaultsBinding(const DefaultsBinding&) = delete;
  DefaultsBinding& operator=(const DefaultsBinding&) = delete;

  Kind kind() const { return _kind; }
  const std::string& key() const { return _key; }
  // The user changed the control: a value binding writes the default.
  void controlValueDidChange();

 private:
  DefaultsBinding(Kind kind, std::weak_ptr<Control> control, std::shared_ptr<foundation::UserDefaults> defaults,
                  std::string key);
  void show(const foundation::Value& value);

  Kind _kind;
  std::weak_ptr<Control> _control;
  std::shared_ptr<foundation::UserDefaults> _defaults;
  std::string _key;
  foundation::UserDefaults::ObserverToken _token = 0;
};

}  // namespace appkit
