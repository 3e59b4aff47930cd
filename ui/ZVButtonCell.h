#pragma once
// A button cell whose bezel can be left out and whose title can be moved by an offset.

#include <optional>
#include <string_view>

#include "appkit/Button.h"
#include "appkit/NibConnectable.h"

namespace quellora {

class ZVButtonCell : public appkit::ButtonCell, public appkit::NibConnectable {
 public:
  static constexpr const char* kClassName = "ZVButtonCell";

  // Makes the class known to interface files.
  static void registerClass();

  bool bezelHidden() const { return _bezelHidden; }
  void setBezelHidden(bool hidden) { _bezelHidden = hidden; }
  appkit::Point textOffset() const { return _textOffset; }
  void setTextOffset(appkit::Point offset) { _textOffset = offset; }

  void drawBezelWithFrame(appkit::Rect frame, appkit::View& controlView) override;
  appkit::Rect titleRectForBounds(appkit::Rect bounds) const override;

  // "bezelHidden" (true or false) and "textOffset" ([x, y]).
  bool setNibProperty(std::string_view key, const foundation::Value& value) override;

 private:
  bool _bezelHidden = false;
  appkit::Point _textOffset;
};

// A nib's "textOffset": [x, y]; none for anything else.
std::optional<appkit::Point> textOffsetFromNibValue(const foundation::Value& value);

}  // namespace quellora
