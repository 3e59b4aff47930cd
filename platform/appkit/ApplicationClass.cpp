/*
 * Keeps one method table per application class and finds tables by name. The standard table is a
 * static of its own, while subclass tables sit in a map behind a mutex that guards the map, not
 * the tables' contents. A new table starts with implementations that call back into the
 * application, and start-up code swaps them or adds methods by selector.
 */
#include "ApplicationClass.h"

#include <mutex>

#include "Application.h"

namespace appkit {

namespace {

struct Registry {
  std::mutex lock;
  std::map<std::string, std::unique_ptr<ApplicationClass>, std::less<>> subclasses;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

ApplicationClass::ApplicationClass(std::string name)
    : _name(std::move(name)),
      _sendEvent([](Application& self, const std::shared_ptr<Event>& event) { self.dispatchEvent(event); }),
      _terminate([](Application& self, foundation::Object* sender) { self.standardTerminate(sender); }) {}

ApplicationClass& ApplicationClass::standard() {
  static ApplicationClass instance("NSApplication");
  return instance;
}

ApplicationClass* ApplicationClass::named(std::string_view name) {
  if (name == standard().name()) return &standard();
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  auto found = r.subclasses.find(name);
  return found == r.subclasses.end() ? nullptr : found->second.get();
}

ApplicationClass& ApplicationClass::registerSubclass(const std::string& name, foundation::ClassFactory factory) {
  foundation::registerClass(name, std::move(factory));
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  // A second registration under the same name returns the existing table with its patches kept.
  // The map holds pointers, so a returned reference stays good as more subclasses are added.
  auto& slot = r.subclasses[name];
  if (!slot) slot = std::make_unique<ApplicationClass>(name);
  return *slot;
}

ApplicationClass::SendEvent ApplicationClass::replaceSendEvent(SendEvent replacement) {
  SendEvent previous = std::move(_sendEvent);
  _sendEvent = std::move(replacement);
  return previous;
}

ApplicationClass::Terminate ApplicationClass::replaceTerminate(Terminate replacement) {
  Terminate previous = std::move(_terminate);
  _terminate = std::move(replacement);
  return previous;
}

bool ApplicationClass::addMethod(const std::string& selector, Method method) {
  return _methods.emplace(selector, std::move(method)).second;
}

const ApplicationClass::Method* ApplicationClass::method(std::string_view selector) const {
  auto found = _methods.find(selector);
  // Points into the map's node, which later additions do not move.
  return found == _methods.end() ? nullptr : &found->second;
}

}  // namespace appkit
