#pragma once
// A named user command that menus, shortcuts, media keys and remote clients run the same way.

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/Object.h"

namespace appkit {
class MenuItem;
}

namespace quellora {

class ZVWebFrame;

class Command : public foundation::Object {
 public:
  // Four-character group codes by which a service splits its capabilities.
  static constexpr std::uint64_t kPlaybackTag = 0x706C6179;  // 'play'
  static constexpr std::uint64_t kRatingTag = 0x72617465;    // 'rate'

  // The target is held weakly: every target (the player, the application controller) owns or
  // outlives its commands, and a strong reference would make a cycle with the player.
  Command(std::string identifier, const std::shared_ptr<foundation::Object>& target, std::uint64_t tag = 0);

  static std::shared_ptr<Command> commandWithIdentifierTarget(std::string identifier,
                                                              const std::shared_ptr<foundation::Object>& target);
  static std::shared_ptr<Command> commandWithIdentifierTargetTag(std::string identifier,
                                                                 const std::shared_ptr<foundation::Object>& target,
                                                                 std::uint64_t tag);
  static std::shared_ptr<Command> commandWithIdentifierTargetKeyModifier(
      std::string identifier, const std::shared_ptr<foundation::Object>& target, std::string keyEquivalent,
      std::uint64_t modifierMask);

  // Sends the action to the target with `sender` when the command is enabled and the target has
  // the action; beeps otherwise.
  void execute(foundation::Object* sender);
  // The localized description ("<identifier> Description" in the string table).
  std::string description() const override;
  // A new menu item with the command's target and action, bound to follow the command for as
  // long as both live.
  std::shared_ptr<appkit::MenuItem> menuItem();

  std::string identifier() const { return _identifier.value(); }
  void setIdentifier(std::string identifier) { _identifier.set(std::move(identifier)); }
  std::string title() const { return _title.value(); }
  void setTitle(std::string title) { _title.set(std::move(title)); }
  std::uint64_t tag() const { return _tag.value(); }
  void setTag(std::uint64_t tag) { _tag.set(tag); }
  std::shared_ptr<foundation::Object> target() const { return _target.value().lock(); }
  void setTarget(const std::shared_ptr<foundation::Object>& target) { _target.set(target); }
  std::string action() const { return _action.value(); }
  void setAction(std::string action) { _action.set(std::move(action)); }
  std::string keyEquivalent() const { return _keyEquivalent.value(); }
  void setKeyEquivalent(std::string key) { _keyEquivalent.set(std::move(key)); }
  std::uint64_t keyEquivalentModifierMask() const { return _keyEquivalentModifierMask.value(); }
  void setKeyEquivalentModifierMask(std::uint64_t mask) { _keyEquivalentModifierMask.set(mask); }
  bool isChecked() const { return _checked.value(); }
  void setChecked(bool checked) { _checked.set(checked); }
  bool isEnabled() const { return _enabled.value(); }
  void setEnabled(bool enabled) { _enabled.set(enabled); }
  std::shared_ptr<ZVWebFrame> context() const { return _context.value(); }
  void setContext(std::shared_ptr<ZVWebFrame> context) { _context.set(std::move(context)); }

  // Every property is observable; menu items bind to checked, enabled, key equivalent, modifier
  // mask and title.
  foundation::ObservableProperty<bool>& checkedProperty() { return _checked; }
  foundation::ObservableProperty<bool>& enabledProperty() { return _enabled; }
  foundation::ObservableProperty<std::string>& keyEquivalentProperty() { return _keyEquivalent; }
  foundation::ObservableProperty<std::uint64_t>& keyEquivalentModifierMaskProperty() {
    return _keyEquivalentModifierMask;
  }
  foundation::ObservableProperty<std::string>& titleProperty() { return _title; }
  foundation::ObservableProperty<std::string>& identifierProperty() { return _identifier; }
  foundation::ObservableProperty<std::uint64_t>& tagProperty() { return _tag; }
  foundation::ObservableProperty<std::weak_ptr<foundation::Object>>& targetProperty() { return _target; }
  foundation::ObservableProperty<std::string>& actionProperty() { return _action; }
  foundation::ObservableProperty<std::shared_ptr<ZVWebFrame>>& contextProperty() { return _context; }

 private:
  foundation::ObservableProperty<bool> _checked{false};
  foundation::ObservableProperty<bool> _enabled{true};
  foundation::ObservableProperty<std::string> _identifier;
  foundation::ObservableProperty<std::string> _title;
  foundation::ObservableProperty<std::uint64_t> _tag{0};
  foundation::ObservableProperty<std::weak_ptr<foundation::Object>> _target;
  foundation::ObservableProperty<std::string> _action;
  foundation::ObservableProperty<std::string> _keyEquivalent;
  foundation::ObservableProperty<std::uint64_t> _keyEquivalentModifierMask{0};
  foundation::ObservableProperty<std::shared_ptr<ZVWebFrame>> _context;
};

}  // namespace quellora
