#pragma once
// Push buttons, toggles, checkboxes and on/off buttons. A click on a toggling type flips the
// state before the action goes out; a key equivalent clicks the button.

#include <memory>
#include <string>

#include "Control.h"
#include "Event.h"

namespace appkit {

enum class ButtonType {
  MomentaryLight = 0,
  PushOnPushOff = 1,
  Toggle = 2,
  Switch = 3,  // checkbox
  Radio = 4,
  MomentaryChange = 5,
  OnOff = 6,
  MomentaryPushIn = 7,
};

constexpr long kControlStateValueMixed = -1;
constexpr long kControlStateValueOff = 0;
constexpr long kControlStateValueOn = 1;

// A button's cell: bezel, title placement and background colour.
class ButtonCell : public Cell {
 public:
  const Color& backgroundColor() const { return _backgroundColor; }
  void setBackgroundColor(const Color& color) { _backgroundColor = color; }
  bool isBordered() const { return _bordered; }
  void setBordered(bool bordered) { _bordered = bordered; }

  Rect titleRectForBounds(Rect bounds) const override;
  virtual void drawBezelWithFrame(Rect frame, View& controlView);
  // A switch button draws as a checkbox: the box with its mark, then the title beside it.
  void drawWithFrame(Rect frame, View& controlView) override;

 private:
  void drawCheckboxWithFrame(Rect frame, bool checked);

  Color _backgroundColor = Color::clear();
  bool _bordered = true;
};

class Button : public Control {
 public:
  explicit Button(Rect frame = {});

  const std::string& title() const { return cell()->title(); }
  void setTitle(const std::string& title) { cell()->setTitle(title); }
  std::shared_ptr<Image> image() const { return cell()->image(); }
  void setImage(std::shared_ptr<Image> image) { cell()->setImage(std::move(image)); }
  ButtonType buttonType() const { return _buttonType; }
  void setButtonType(ButtonType type) { _buttonType = type; }
  long state() const { return _state; }
  void setState(long state) { _state = state; }
  const std::string& keyEquivalent() const { return _keyEquivalent; }
  void setKeyEquivalent(std::string key) { _keyEquivalent = std::move(key); }
  ModifierFlags keyEquivalentModifierMask() const { return _keyEquivalentModifierMask; }
  void setKeyEquivalentModifierMask(ModifierFlags mask) { _keyEquivalentModifierMask = mask; }
  bool isBordered() const;
  void setBordered(bool bordered);
  std::shared_ptr<ButtonCell> buttonCell() const { return std::dynamic_pointer_cast<ButtonCell>(cell()); }

  std::string stringValue() const override { return title(); }
  double doubleValue() const override { return static_cast<double>(_state); }
  void setDoubleValue(double value) override { _state = static_cast<long>(value); }

  void performClick(foundation::Object* sender) override;
  bool performKeyEquivalent(const Event& event) override;
  Size intrinsicContentSize() const override;

 private:
  ButtonType _buttonType = ButtonType::MomentaryPushIn;
  long _state = kControlStateValueOff;
  std::string _keyEquivalent;
  ModifierFlags _keyEquivalentModifierMask = 0;
};

}  // namespace appkit
