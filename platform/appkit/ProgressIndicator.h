/*
 * Holds the settings that the sizing and drawing code reads. The setters just store what they are
 * given, so limits are applied at the point of use. Style and control size decide the intrinsic
 * size, while the value matters only to a drawn bar.
 */
#pragma once
// A spinner or bar. Its intrinsic size follows the style and control size (a small spinner is
// 16 by 16 points).

#include "Font.h"
#include "View.h"

namespace appkit {

// Spinning gets a square intrinsic size; Bar fixes only the height.
enum class ProgressIndicatorStyle { Bar = 0, Spinning = 1 };

class ProgressIndicator : public View {
 public:
  using View::View;

  ProgressIndicatorStyle style() const { return _style; }
  void setStyle(ProgressIndicatorStyle style) { _style = style; }
  ControlSize controlSize() const { return _controlSize; }
  void setControlSize(ControlSize size) { _controlSize = size; }
  bool isIndeterminate() const { return _indeterminate; }
  void setIndeterminate(bool indeterminate) { _indeterminate = indeterminate; }
  bool isDisplayedWhenStopped() const { return _displayedWhenStopped; }
  void setDisplayedWhenStopped(bool displayed) { _displayedWhenStopped = displayed; }
  double doubleValue() const { return _value; }
  // Stored without clamping: 150 reads back as 150, though drawRect shows a full bar.
  void setDoubleValue(double value) { _value = value; }

  // The sender is ignored. Calls do not nest, so one stop ends any number of starts.
  void startAnimation(foundation::Object* sender);
  void stopAnimation(foundation::Object* sender);
  bool isAnimating() const { return _animating; }

  Size intrinsicContentSize() const override;
  void drawRect(Rect dirtyRect) override;

 private:
  ProgressIndicatorStyle _style = ProgressIndicatorStyle::Bar;
  ControlSize _controlSize = ControlSize::Regular;
  bool _indeterminate = true;
  // Consulted only while the indicator is not animating.
  bool _displayedWhenStopped = true;
  bool _animating = false;
  double _value = 0;
};

}  // namespace appkit
