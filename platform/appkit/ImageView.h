#pragma once
// Shows an image, scaled per its scaling mode inside its bounds.

#include <memory>

#include "Control.h"
#include "Image.h"

namespace appkit {

enum class ImageScaling { ProportionallyDown = 0, AxesIndependently = 1, None = 2, ProportionallyUpOrDown = 3 };

class ImageView : public Control {
 public:
  using Control::Control;

  std::shared_ptr<Image> image() const { return _image; }
  void setImage(std::shared_ptr<Image> image) { _image = std::move(image); }
  ImageScaling imageScaling() const { return _scaling; }
  void setImageScaling(ImageScaling scaling) { _scaling = scaling; }

  // Where the image is drawn inside the bounds.
  Rect imageRect() const;

  Size intrinsicContentSize() const override;
  void drawRect(Rect dirtyRect) override;

 private:
  std::shared_ptr<Image> _image;
  ImageScaling _scaling = ImageScaling::ProportionallyDown;
};

}  // namespace appkit
