#pragma once
// A view that fills itself with a colour, optionally as a rounded rectangle over its whole
// bounds; with no colour it draws nothing of its own. Takes part in a window's vibrancy.

#include <memory>
#include <optional>
#include <string_view>

#include "appkit/Color.h"
#include "appkit/NibConnectable.h"
#include "appkit/View.h"

namespace quellora {

class ZVContainerView : public appkit::View, public appkit::NibConnectable {
 public:
  static constexpr const char* kClassName = "ZVContainerView";
  static constexpr double kCornerRadius = 5;

  // Makes the class known to interface files.
  static void registerClass();

  using appkit::View::View;

  const std::optional<appkit::Color>& backgroundColor() const { return _backgroundColor; }
  void setBackgroundColor(std::optional<appkit::Color> color) { _backgroundColor = color; }
  bool roundCorners() const { return _roundCorners; }
  void setRoundCorners(bool round) { _roundCorners = round; }

  void drawRect(appkit::Rect dirtyRect) override;
  bool allowsVibrancy() const override { return true; }

  // "backgroundColor" ([red, green, blue(, alpha)] from 0 to 1, or "windowBackgroundColor") and
  // "roundCorners" (true or false).
  bool setNibProperty(std::string_view key, const foundation::Value& value) override;

 private:
  std::optional<appkit::Color> _backgroundColor;
  bool _roundCorners = false;
};

}  // namespace quellora
