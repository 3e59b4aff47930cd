#pragma once
// A view that sends an action to a target when the user works it, with a value and a cell that
// holds its text attributes. A null target sends the action along the responder chain.

#include <memory>
#include <string>
#include <vector>

#include "Cell.h"
#include "View.h"

namespace appkit {

class DefaultsBinding;

class Control : public View {
 public:
  explicit Control(Rect frame = {});

  std::shared_ptr<foundation::Object> target() const { return _target.lock(); }
  void setTarget(const std::shared_ptr<foundation::Object>& target) { _target = target; }
  const std::string& action() const { return _action; }
  void setAction(std::string action) { _action = std::move(action); }
  // Sends `action` to `target` (or along the chain) with this control as the sender.
  bool sendAction(const std::string& action, const std::shared_ptr<foundation::Object>& target);

  bool isEnabled() const { return _cell->isEnabled(); }
  void setEnabled(bool enabled) { _cell->setEnabled(enabled); }

  virtual std::string stringValue() const { return _cell->title(); }
  virtual void setStringValue(const std::string& value) { _cell->setTitle(value); }
  virtual double doubleValue() const;
  virtual void setDoubleValue(double value);
  long integerValue() const { return static_cast<long>(doubleValue()); }
  void setIntegerValue(long value) { setDoubleValue(static_cast<double>(value)); }

  std::shared_ptr<Cell> cell() const { return _cell; }
  // A replacement cell (a custom cell class) keeps the control's value and attributes.
  void setCell(const std::shared_ptr<Cell>& cell);
  std::shared_ptr<Font> font() const { return _cell->font(); }
  void setFont(std::shared_ptr<Font> font) { _cell->setFont(std::move(font)); }
  TextAlignment alignment() const { return _cell->alignment(); }
  void setAlignment(TextAlignment alignment) { _cell->setAlignment(alignment); }
  ControlSize controlSize() const { return _controlSize; }
  void setControlSize(ControlSize size) { _controlSize = size; }

  // Bindings to user defaults (see DefaultsBinding); the control keeps them.
  void addDefaultsBinding(std::shared_ptr<DefaultsBinding> binding) { _bindings.push_back(std::move(binding)); }
  // The user changed the value: bound defaults are written, before the action is sent.
  void userDidChangeValue();

  // A click: what the control does when the user clicks it (enabled and visible only).
  virtual void performClick(foundation::Object* sender);
  void mouseDown(const Event& event) override;

  void drawRect(Rect dirtyRect) override;

 protected:
  explicit Control(Rect frame, std::shared_ptr<Cell> cell);
  bool canBeWorked() const { return isEnabled() && !isHiddenOrHasHiddenAncestor(); }

 private:
  std::shared_ptr<Cell> _cell;
  std::weak_ptr<foundation::Object> _target;
  std::string _action;
  ControlSize _controlSize = ControlSize::Regular;
  std::vector<std::shared_ptr<DefaultsBinding>> _bindings;
};

}  // namespace appkit
