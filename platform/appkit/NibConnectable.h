#pragma once
// What an interface file may do to an object it makes or is given as owner: connect outlets by
// name, set properties by key, and hand over the file's top-level objects. Classes with outlets
// override setOutlet and pass unknown names on to their base class; `assignOutlet` checks the
// connected object's class.

#include <memory>
#include <string_view>
#include <vector>

#include "foundation/Object.h"
#include "foundation/Value.h"

namespace appkit {

class NibConnectable {
 public:
  // False when the class has no outlet called `name` or the object is of the wrong class.
  virtual bool setOutlet(std::string_view /*name*/, const std::shared_ptr<foundation::Object>& /*value*/) {
    return false;
  }
  // A property set by the file ("roundCorners", "textOffset"...); false when there is none.
  virtual bool setNibProperty(std::string_view /*key*/, const foundation::Value& /*value*/) { return false; }
  // The owner keeps the file's top-level objects alive.
  virtual void takeTopLevelObjects(std::vector<std::shared_ptr<foundation::Object>> objects) {
    _topLevelObjects.insert(_topLevelObjects.end(), objects.begin(), objects.end());
  }

 protected:
  ~NibConnectable() = default;

  template <class T, class Slot>
  static bool assignOutlet(Slot& slot, const std::shared_ptr<foundation::Object>& value) {
    auto typed = std::dynamic_pointer_cast<T>(value);
    if (value && !typed) return false;
    slot = typed;
    return true;
  }

 private:
  std::vector<std::shared_ptr<foundation::Object>> _topLevelObjects;
};

}  // namespace appkit
