/*
 * Runs a named action on a weakly held target and makes menu items that mirror the command's
 * state. The constructor derives the title and the action from the identifier, and the factories
 * add a tag or a shortcut. execute() checks the enabled state and the target afresh on each run,
 * so callers need not check first. Menu items are fed by bindItem, which ties one property to one
 * item.
 */
#include "app/Command.h"

#include "app/ApplicationExtensions.h"
#include "app/ZVLocalized.h"
#include "appkit/Application.h"
#include "appkit/MenuItem.h"

namespace quellora {
namespace {

// One-way binding of a menu item to a property of `command`: applied now and on every later
// change. The item owns the binding, so that it ends with the item.
template <class T, class Apply>
void bindItem(const std::weak_ptr<const foundation::Object>& command, foundation::ObservableProperty<T>& property,
              const std::shared_ptr<appkit::MenuItem>& item, Apply apply) {
  // The observer holds the item weakly, so the command's property does not keep a discarded menu
  // item alive; once the item is gone, a change does nothing.
  std::weak_ptr<appkit::MenuItem> weakItem = item;
  auto deliver = [weakItem, apply](const T& value) {
    if (auto strongItem = weakItem.lock()) apply(*strongItem, value);
  };
  item->addBinding(foundation::Binding(command, property, property.addObserver(deliver)));
  deliver(property.value());
}

}  // namespace

// "playPause" gives the action "playPause:", and the same identifier is the lookup key for the
// title. It is copied, not moved, because several initializers read it.
Command::Command(std::string identifier, const std::shared_ptr<foundation::Object>& target, std::uint64_t tag)
    : _identifier(identifier),
      _title(ZVLocalized::stringWithFormat(identifier, bundleName())),
      _tag(tag),
      _target(target),
      _action(identifier + ":") {}

std::shared_ptr<Command> Command::commandWithIdentifierTarget(std::string identifier,
                                                              const std::shared_ptr<foundation::Object>& target) {
  return std::make_shared<Command>(std::move(identifier), target);
}

std::shared_ptr<Command> Command::commandWithIdentifierTargetTag(std::string identifier,
                                                                 const std::shared_ptr<foundation::Object>& target,
                                                                 std::uint64_t tag) {
  return std::make_shared<Command>(std::move(identifier), target, tag);
}

std::shared_ptr<Command> Command::commandWithIdentifierTargetKeyModifier(
    std::string identifier, const std::shared_ptr<foundation::Object>& target, std::string keyEquivalent,
    std::uint64_t modifierMask) {
  auto command = std::make_shared<Command>(std::move(identifier), target);
  command->setKeyEquivalent(std::move(keyEquivalent));
  command->setKeyEquivalentModifierMask(modifierMask);
  return command;
}

void Command::execute(foundation::Object* sender) {
  // Locking the target here keeps it alive until the action returns.
  const auto receiver = target();
  const std::string selector = action();
  if (isEnabled() && receiver && receiver->respondsToSelector(selector)) {
    receiver->performAction(selector, sender);
    return;
  }
  appkit::Application::beep();
}

std::string Command::description() const {
  return ZVLocalized::stringWithFormat(identifier() + " Description", bundleName());
}

std::shared_ptr<appkit::MenuItem> Command::menuItem() {
  auto item = std::make_shared<appkit::MenuItem>();
  // Target and action are copied once: a later setTarget or setAction does not reach items already
  // made.
  item->setTarget(target());
  item->setAction(action());
  // This reference is empty unless a shared_ptr owns the command, as it does when a factory made
  // it.
  const std::weak_ptr<const foundation::Object> self = weak_from_this();
  bindItem(self, _checked, item, [](appkit::MenuItem& i, bool checked) { i.setState(checked ? 1 : 0); });
  bindItem(self, _enabled, item, [](appkit::MenuItem& i, bool enabled) { i.setEnabled(enabled); });
  bindItem(self, _keyEquivalent, item, [](appkit::MenuItem& i, const std::string& key) { i.setKeyEquivalent(key); });
  bindItem(self, _keyEquivalentModifierMask, item,
           [](appkit::MenuItem& i, std::uint64_t mask) { i.setKeyEquivalentModifierMask(mask); });
  bindItem(self, _title, item, [](appkit::MenuItem& i, const std::string& title) { i.setTitle(title); });
  return item;
}

}  // namespace quellora
