#pragma once
// The object model the system's classes build on: target/action through per-class action tables
// looked up by selector text ("playPause:"), class-membership queries, class lookup by name,
// one-time class initialisation, lazily created shared instances, and observable properties with
// one-way bindings.

#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace foundation {

class Object;

// The actions a class answers to, by selector text, over the table of its base class.
//
//   const ActionTable& actionTable() const override {
//     static const ActionTable table(Base::actionTable(), {
//         {"playPause:", &MusicPlayerController::playPause},
//     });
//     return table;
//   }
class ActionTable {
 public:
  // Sends the action to `target`; false when the target is not of the class that registered it.
  using Action = std::function<bool(Object& target, Object* sender)>;

  struct Entry {
    template <class T>
    Entry(std::string selectorText, void (T::*method)(Object* sender))
        : selector(std::move(selectorText)), action([method](Object& target, Object* sender) {
            T* object = dynamic_cast<T*>(&target);
            if (object) (object->*method)(sender);
            return object != nullptr;
          }) {}
    template <class T>
    Entry(std::string selectorText, void (T::*method)())
        : selector(std::move(selectorText)), action([method](Object& target, Object*) {
            T* object = dynamic_cast<T*>(&target);
            if (object) (object->*method)();
            return object != nullptr;
          }) {}

    std::string selector;
    Action action;
  };

  ActionTable() = default;  // the root's: empty
  ActionTable(const ActionTable& base, std::initializer_list<Entry> entries);

  // The action for `selector`, in this class or the nearest base that has it; null when none has.
  const Action* find(std::string_view selector) const;

 private:
  const ActionTable* _base = nullptr;
  std::map<std::string, Action, std::less<>> _actions;
};

class Object : public std::enable_shared_from_this<Object> {
 public:
  virtual ~Object() = default;

  // The class's action table; a class with actions overrides this (see ActionTable).
  virtual const ActionTable& actionTable() const;

  bool respondsToSelector(std::string_view selector) const;
  // Sends the action named by `selector` with `sender` (may be null); false when this object has
  // no such action.
  bool performAction(std::string_view selector, Object* sender);

  template <class T>
  bool isKindOfClass() const {
    if constexpr (std::is_base_of_v<T, Object>) {
      return true;
    } else {
      return dynamic_cast<const T*>(this) != nullptr;
    }
  }

  // The class's own name without namespaces ("NSMenuItem").
  std::string className() const;
  // "<ClassName: 0x...>"; classes with a better text override it.
  virtual std::string description() const;
};

// Class lookup by name, for classes chosen by configuration (the principal class).
using ClassFactory = std::function<std::shared_ptr<Object>()>;
// Makes `name` known; a later registration of the same name replaces the earlier one.
void registerClass(std::string name, ClassFactory factory);
// The factory registered under `name`; an empty function for an unknown name.
ClassFactory classFromString(std::string_view name);

// One-time class initialisation: `body` runs once for class T, before the first caller returns,
// however many threads ask and whatever subclasses of T exist (each class has its own guard).
template <class T>
inline std::once_flag gClassInitialization;

template <class T, class Body>
void initializeClass(Body&& body) {
  std::call_once(gClassInitialization<T>, std::forward<Body>(body));
}

// Lazily created shared instances (the "shared controller" of a class), one per class, made on
// first use by any thread. Dropping it lets the next request make a fresh one; holders of the old
// one keep it alive. T's constructor must not ask for its own shared instance.
template <class T>
class SharedInstance {
 public:
  template <class Make>
  static std::shared_ptr<T> get(Make&& make) {
    std::lock_guard lock(_mutex);
    if (!_instance) _instance = std::forward<Make>(make)();
    return _instance;
  }
  static std::shared_ptr<T> get() {
    return get([] { return std::make_shared<T>(); });
  }
  // The current instance, or null, without making one.
  static std::shared_ptr<T> existing() {
    std::lock_guard lock(_mutex);
    return _instance;
  }
  static void drop() {
    std::shared_ptr<T> dropped;  // released after the lock, in case T's destructor asks again
    std::lock_guard lock(_mutex);
    dropped = std::move(_instance);
  }

 private:
  static inline std::mutex _mutex;
  static inline std::shared_ptr<T> _instance;
};

template <class T>
std::shared_ptr<T> sharedInstance() {
  return SharedInstance<T>::get();
}

template <class T>
void dropSharedInstance() {
  SharedInstance<T>::drop();
}

// A property whose setter tells its observers the new value, synchronously on the setter's thread,
// in the order they were added. Reading and setting are safe from any thread, but sets made on
// several threads at once may reach observers in either order. An observer may add or remove
// observers; one removed during a notification is not called after `removeObserver` returns on
// the notifying thread.
using ObservationToken = std::uint64_t;

template <class T>
class ObservableProperty {
 public:
  using Observer = std::function<void(const T& value)>;

  ObservableProperty() = default;
  explicit ObservableProperty(T initial) : _value(std::move(initial)) {}
  ObservableProperty(const ObservableProperty&) = delete;
  ObservableProperty& operator=(const ObservableProperty&) = delete;

  T value() const {
    std::lock_guard lock(_mutex);
    return _value;
  }

  void set(T value) {
    std::vector<std::shared_ptr<Registration>> observers;
    {
      std::lock_guard lock(_mutex);
      _value = value;
      observers = _observers;
    }
    for (const auto& registration : observers) {
      if (registration->active) registration->observer(value);
    }
  }

  ObservationToken addObserver(Observer observer) {
    std::lock_guard lock(_mutex);
    auto registration = std::make_shared<Registration>();
    registration->token = ++_lastToken;
    registration->observer = std::move(observer);
    _observers.push_back(std::move(registration));
    return _lastToken;
  }

  void removeObserver(ObservationToken token) {
    std::lock_guard lock(_mutex);
    for (auto it = _observers.begin(); it != _observers.end(); ++it) {
      if ((*it)->token == token) {
        (*it)->active = false;
        _observers.erase(it);
        return;
      }
    }
  }

  // How many observers are registered (the platform's observation info).
  std::size_t observerCount() const {
    std::lock_guard lock(_mutex);
    return _observers.size();
  }

 private:
  struct Registration {
    ObservationToken token = 0;
    Observer observer;
    std::atomic<bool> active{true};  // cleared on removal, read by notifying threads
  };

  mutable std::mutex _mutex;
  T _value{};
  std::vector<std::shared_ptr<Registration>> _observers;
  ObservationToken _lastToken = 0;
};

// An observation that ends when this handle goes (or `end()` is called). The property's owner is
// held weakly: once it has gone there is nothing left to end.
class Binding {
 public:
  Binding() = default;
  template <class T>
  Binding(std::weak_ptr<const void> owner, ObservableProperty<T>& property, ObservationToken token)
      : _end([owner = std::move(owner), &property, token] {
          if (const auto alive = owner.lock()) property.removeObserver(token);
        }) {}
  Binding(Binding&& other) noexcept : _end(std::exchange(other._end, nullptr)) {}
  Binding& operator=(Binding&& other) noexcept {
    if (this != &other) {
      end();
      _end = std::exchange(other._end, nullptr);
    }
    return *this;
  }
  Binding(const Binding&) = delete;
  Binding& operator=(const Binding&) = delete;
  ~Binding() { end(); }

  void end() {
    if (auto ending = std::exchange(_end, nullptr)) ending();
  }

 private:
  std::function<void()> _end;
};

// One-way binding: `target`'s `setter` receives the property's current value now and every later
// value. The binding holds the target weakly: once the target is gone, changes are not delivered.
template <class T, class Target, class SetterClass, class Argument>
  requires std::derived_from<Target, SetterClass>
ObservationToken bindProperty(ObservableProperty<T>& property, const std::shared_ptr<Target>& target,
                              void (SetterClass::*setter)(Argument)) {
  std::weak_ptr<Target> weakTarget = target;
  auto deliver = [weakTarget, setter](const T& value) {
    if (auto strongTarget = weakTarget.lock()) ((*strongTarget).*setter)(value);
  };
  const ObservationToken token = property.addObserver(deliver);
  deliver(property.value());
  return token;
}

}  // namespace foundation
