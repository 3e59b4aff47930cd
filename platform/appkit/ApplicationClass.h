#pragma once
// The replaceable and added methods of an application class, as start-up code patches them:
// `sendEvent:` and `terminate:` can be replaced (the replacement gets the previous
// implementation back, to call it), and methods can be added by selector. The standard class
// ("NSApplication") is the class of the shared application; subclasses registered by name
// have tables of their own.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/Object.h"
#include "foundation/Value.h"

namespace appkit {

class Application;
class Event;

class ApplicationClass {
 public:
  using SendEvent = std::function<void(Application& self, const std::shared_ptr<Event>& event)>;
  using Terminate = std::function<void(Application& self, foundation::Object* sender)>;
  using Method = std::function<foundation::Value(Application& self, const foundation::Value& argument)>;

  // The standard class, with the platform's own implementations.
  static ApplicationClass& standard();
  // The class called `name`: the standard one for "NSApplication", a registered subclass, or
  // null for an unknown name.
  static ApplicationClass* named(std::string_view name);
  // Makes a subclass known under `name` (also to foundation's class lookup, with `factory`).
  static ApplicationClass& registerSubclass(const std::string& name, foundation::ClassFactory factory);

  const std::string& name() const { return _name; }

  const SendEvent& sendEventImplementation() const { return _sendEvent; }
  // Installs `replacement` and returns the implementation it replaces.
  SendEvent replaceSendEvent(SendEvent replacement);
  const Terminate& terminateImplementation() const { return _terminate; }
  Terminate replaceTerminate(Terminate replacement);

  // False (and nothing changes) when the class has the method already.
  bool addMethod(const std::string& selector, Method method);
  const Method* method(std::string_view selector) const;

  explicit ApplicationClass(std::string name);

 private:
  std::string _name;
  SendEvent _sendEvent;
  Terminate _terminate;
  std::map<std::string, Method, std::less<>> _methods;
};

}  // namespace appkit
