#pragma once
// A horizontal slider between a minimum and a maximum. A click sets the value at the point
// clicked and sends the action.

#include "Control.h"

namespace appkit {

class Slider : public Control {
 public:
  explicit Slider(Rect frame = {});

  double minValue() const { return _minValue; }
  void setMinValue(double value);
  double maxValue() const { return _maxValue; }
  void setMaxValue(double value);
  double doubleValue() const override { return _value; }
  void setDoubleValue(double value) override;
  std::string stringValue() const override;

  void mouseDown(const Event& event) override;
  void performClick(foundation::Object* sender) override;
  Size intrinsicContentSize() const override;
  void drawRect(Rect dirtyRect) override;

 private:
  double _minValue = 0;
  double _maxValue = 1;
  double _value = 0;
};

}  // namespace appkit
