#pragma once
// The recorder in each row of the Shortcuts preferences: shows and stores the shortcut of the
// user-defaults key it is given, and carries the object its row stands for.

#include <memory>
#include <optional>
#include <string>

#include "hotkeys/ShortcutRecorderView.h"

namespace quellora {

class ZVShortcutView : public hotkeys::ShortcutRecorderView {
 public:
  using hotkeys::ShortcutRecorderView::ShortcutRecorderView;

  const std::optional<std::string>& userDefaultsKey() const { return associatedUserDefaultsKey(); }
  void setUserDefaultsKey(std::optional<std::string> key) { setAssociatedUserDefaultsKey(std::move(key)); }
  const std::shared_ptr<foundation::Object>& representedObject() const { return _representedObject; }
  void setRepresentedObject(std::shared_ptr<foundation::Object> object) { _representedObject = std::move(object); }

 private:
  std::shared_ptr<foundation::Object> _representedObject;
};

}  // namespace quellora
