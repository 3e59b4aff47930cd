#pragma once
// A pop-up button cell whose title can be moved by an offset and whose image can stand just
// before the title wherever the alignment puts it (centred or right-aligned titles).

#include <string_view>

#include "appkit/NibConnectable.h"
#include "appkit/PopUpButtonCell.h"

namespace quellora {

class ZVPopUpButtonCell : public appkit::PopUpButtonCell, public appkit::NibConnectable {
 public:
  static constexpr const char* kClassName = "ZVPopUpButtonCell";
  // Between the image's right edge and the title's first character.
  static constexpr double kImageGap = 10;

  // Makes the class known to interface files.
  static void registerClass();

  bool imageShouldMatchTextAlignment() const { return _imageShouldMatchTextAlignment; }
  void setImageShouldMatchTextAlignment(bool match) { _imageShouldMatchTextAlignment = match; }
  appkit::Point textOffset() const { return _textOffset; }
  void setTextOffset(appkit::Point offset) { _textOffset = offset; }

  appkit::Rect titleRectForBounds(appkit::Rect bounds) const override;
  void drawImageWithFrame(appkit::Rect frame, appkit::View& controlView) override;

  // "imageShouldMatchTextAlignment" (true or false) and "textOffset" ([x, y]).
  bool setNibProperty(std::string_view key, const foundation::Value& value) override;

 private:
  bool _imageShouldMatchTextAlignment = false;
  appkit::Point _textOffset;
};

}  // namespace quellora
