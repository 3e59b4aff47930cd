#pragma once
// A modal alert: message, informative text, buttons (an "OK" button when none was added) and
// style. runModal answers kAlertFirstButtonReturn + the index of the button chosen.

#include <memory>
#include <string>
#include <vector>

#include "Button.h"
#include "Image.h"
#include "foundation/Object.h"

namespace appkit {

enum class AlertStyle { Warning = 0, Informational = 1, Critical = 2 };

class Alert : public foundation::Object {
 public:
  const std::string& messageText() const { return _messageText; }
  void setMessageText(std::string text) { _messageText = std::move(text); }
  const std::string& informativeText() const { return _informativeText; }
  void setInformativeText(std::string text) { _informativeText = std::move(text); }
  AlertStyle alertStyle() const { return _style; }
  void setAlertStyle(AlertStyle style) { _style = style; }
  std::shared_ptr<Image> icon() const { return _icon; }
  void setIcon(std::shared_ptr<Image> icon) { _icon = std::move(icon); }

  // The first button added answers Return, a button titled "Cancel" answers Escape.
  std::shared_ptr<Button> addButtonWithTitle(const std::string& title);
  // The buttons shown: those added, or the single default "OK".
  std::vector<std::shared_ptr<Button>> buttons() const;

  long runModal();

 private:
  std::string _messageText;
  std::string _informativeText;
  AlertStyle _style = AlertStyle::Warning;
  std::shared_ptr<Image> _icon;
  std::vector<std::shared_ptr<Button>> _buttons;
};

}  // namespace appkit
