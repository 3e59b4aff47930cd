#pragma once
// A translucent backdrop view: material, blending, state and appearance are kept for the
// visible backend; the headless drawing is a light translucent fill.

#include <string>

#include "View.h"

namespace appkit {

enum class VisualEffectBlendingMode { BehindWindow = 0, WithinWindow = 1 };
enum class VisualEffectState { FollowsWindowActiveState = 0, Active = 1, Inactive = 2 };

inline const std::string kAppearanceNameVibrantLight = "NSAppearanceNameVibrantLight";
inline const std::string kAppearanceNameAqua = "NSAppearanceNameAqua";

class VisualEffectView : public View {
 public:
  using View::View;

  VisualEffectBlendingMode blendingMode() const { return _blendingMode; }
  void setBlendingMode(VisualEffectBlendingMode mode) { _blendingMode = mode; }
  VisualEffectState state() const { return _state; }
  void setState(VisualEffectState state) { _state = state; }
  const std::string& appearanceName() const { return _appearanceName; }
  void setAppearanceName(std::string name) { _appearanceName = std::move(name); }

  bool allowsVibrancy() const override { return true; }
  void drawRect(Rect dirtyRect) override;

 private:
  VisualEffectBlendingMode _blendingMode = VisualEffectBlendingMode::BehindWindow;
  VisualEffectState _state = VisualEffectState::FollowsWindowActiveState;
  std::string _appearanceName = kAppearanceNameAqua;
};

}  // namespace appkit
