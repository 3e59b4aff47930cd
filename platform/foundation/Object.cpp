/*
 * Implements selector dispatch, class naming and the registry of class factories. An action is
 * looked up through the virtual actionTable, walking from the object's own class towards the root.
 * The registry is shared by the whole process and guarded by its mutex.
 */
#include "Object.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <typeinfo>

namespace foundation {

// Only the base's address is kept, so the base table must outlive this one. A selector listed
// twice keeps its last action.
ActionTable::ActionTable(const ActionTable& base, std::initializer_list<Entry> entries) : _base(&base) {
  for (const Entry& entry : entries) _actions.insert_or_assign(entry.selector, entry.action);
}

const ActionTable::Action* ActionTable::find(std::string_view selector) const {
  // The derived table is searched first, so a subclass entry hides the base's entry for the same
  // selector.
  for (const ActionTable* table = this; table; table = table->_base) {
    if (const auto found = table->_actions.find(selector); found != table->_actions.end()) return &found->second;
  }
  return nullptr;
}

const ActionTable& Object::actionTable() const {
  static const ActionTable root;
  return root;
}

bool Object::respondsToSelector(std::string_view selector) const { return actionTable().find(selector) != nullptr; }

bool Object::performAction(std::string_view selector, Object* sender) {
  const ActionTable::Action* action = actionTable().find(selector);
  // Also false when the action was found but its cast of the target failed.
  return action && (*action)(*this, sender);
}

std::string Object::className() const {
  // Object is polymorphic, so this yields the dynamic class, even when called from a base method.
  const char* mangled = typeid(*this).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  // Falls back to the mangled name if demangling fails; the demangled buffer is malloc'ed, hence
  // the free.
  std::string name = status == 0 && demangled ? demangled : mangled;
  std::free(demangled);
  // Namespaces and enclosing classes are not part of the class name; template arguments are.
  std::size_t depth = 0;
  std::size_t nameStart = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '<') ++depth;
    if (name[i] == '>' && depth > 0) --depth;
    // Separators inside template arguments are skipped: "ui::Box<app::Item>" gives
    // "Box<app::Item>".
    if (depth == 0 && name.compare(i, 2, "::") == 0) nameStart = i + 2;
  }
  return name.substr(nameStart);
}

std::string Object::description() const {
  char address[2 + 16 + 1];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return "<" + className() + ": " + address + ">";
}

namespace {

struct ClassRegistry {
  std::mutex mutex;
  std::map<std::string, ClassFactory, std::less<>> factories;
};

ClassRegistry& classRegistry() {
  // Built on first use, so classes can be registered during static initialisation.
  static ClassRegistry registry;
  return registry;
}

}  // namespace

void registerClass(std::string name, ClassFactory factory) {
  ClassRegistry& registry = classRegistry();
  std::lock_guard lock(registry.mutex);
  registry.factories.insert_or_assign(std::move(name), std::move(factory));
}

ClassFactory classFromString(std::string_view name) {
  ClassRegistry& registry = classRegistry();
  std::lock_guard lock(registry.mutex);
  const auto found = registry.factories.find(name);
  // Returns a copy, so the caller runs the factory without holding the registry's lock.
  return found == registry.factories.end() ? ClassFactory() : found->second;
}

}  // namespace foundation
