#pragma once
// A text field made in code as a plain label: no bezel, no background, neither editable nor
// selectable.

#include <memory>

#include "appkit/TextField.h"

namespace quellora {

class ZVTextField : public appkit::TextField {
 public:
  static std::shared_ptr<ZVTextField> initLabelWithFrame(appkit::Rect frame);

  using appkit::TextField::TextField;
};

}  // namespace quellora
