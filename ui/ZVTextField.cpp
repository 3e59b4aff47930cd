/*
 * Creates a text field and sets it up as a label before returning it.
 */
#include "ui/ZVTextField.h"

namespace quellora {

std::shared_ptr<ZVTextField> ZVTextField::initLabelWithFrame(appkit::Rect frame) {
  auto label = std::make_shared<ZVTextField>(frame);
  label->initLabel();
  return label;
}

}  // namespace quellora
