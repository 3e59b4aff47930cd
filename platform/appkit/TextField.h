#pragma once
// Labels and editable text fields. While an editable field is first responder it has a field
// editor (its current editor) that takes typing and editing commands; the field's delegate
// hears the changes and may take commands first.

#include <memory>
#include <string>
#include <vector>

#include "Control.h"
#include "NibConnectable.h"
#include "TextView.h"

namespace appkit {

class TextField;

// Optional operations of a text field's delegate.
class TextFieldDelegate {
 public:
  virtual void controlTextDidChange(TextField&) {}
  virtual void controlTextDidEndEditing(TextField&) {}
  // True when the delegate handled the command.
  virtual bool controlTextViewDoCommandBySelector(TextField&, TextView&, const std::string& /*selector*/) {
    return false;
  }
  // For "complete:": the completions of the partial word (`partialWord`, `words` the platform's
  // own suggestions, none here). The first one is taken.
  virtual std::vector<std::string> controlTextViewCompletions(TextField&, TextView&, const std::vector<std::string>& words,
                                                              const std::string& /*partialWord*/) {
    return words;
  }

 protected:
  ~TextFieldDelegate() = default;
};

class TextField : public Control, public TextViewDelegate, public NibConnectable {
 public:
  explicit TextField(Rect frame = {});
  // A label: no bezel, no background, neither editable nor selectable.
  static std::shared_ptr<TextField> labelWithString(const std::string& text);
  void initLabel();

  bool isEditable() const { return _editable; }
  void setEditable(bool editable) { _editable = editable; }
  bool isSelectable() const { return _selectable; }
  void setSelectable(bool selectable) { _selectable = selectable; }
  bool isBezeled() const { return _bezeled; }
  void setBezeled(bool bezeled) { _bezeled = bezeled; }
  bool drawsBackground() const { return _drawsBackground; }
  void setDrawsBackground(bool draws) { _drawsBackground = draws; }
  const Color& backgroundColor() const { return _backgroundColor; }
  void setBackgroundColor(const Color& color) { _backgroundColor = color; }
  const Color& textColor() const { return _textColor; }
  void setTextColor(const Color& color) { _textColor = color; }
  const std::string& placeholderString() const { return _placeholder; }
  void setPlaceholderString(std::string text) { _placeholder = std::move(text); }

  std::shared_ptr<foundation::Object> delegate() const { return _delegate.lock(); }
  void setDelegate(const std::shared_ptr<foundation::Object>& delegate) { _delegate = delegate; }
  // Outlet: "delegate".
  bool setOutlet(std::string_view name, const std::shared_ptr<foundation::Object>& value) override {
    if (name != "delegate") return false;
    _delegate = value;
    return true;
  }

  // The field editor while editing, else null.
  std::shared_ptr<TextView> currentEditor() const { return _editor; }

  bool acceptsFirstResponder() const override { return _editable || _selectable; }
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;
  void keyDown(const Event& event) override;

  // From the field editor. textDidChange tells the delegate (controlTextDidChange).
  virtual void textDidChange(TextView& editor);
  bool textViewDoCommandBySelector(TextView& editor, const std::string& selector) override;
  void textViewDidChangeText(TextView& editor) override { textDidChange(editor); }

  Size intrinsicContentSize() const override;
  void drawRect(Rect dirtyRect) override;

 protected:
  // Replaces the word being typed with the delegate's first completion.
  void completePartialWord(TextView& editor);
  // What is drawn for the value (a secure field draws dots).
  virtual std::string displayedText() const { return stringValue(); }

 private:
  bool _editable = true;
  bool _selectable = true;
  bool _bezeled = true;
  bool _drawsBackground = true;
  Color _backgroundColor = Color::white();
  Color _textColor = Color::controlTextColor();
  std::string _placeholder;
  std::weak_ptr<foundation::Object> _delegate;
  std::shared_ptr<TextView> _editor;
};

// A field that hides what is typed.
class SecureTextField : public TextField {
 public:
  using TextField::TextField;

 protected:
  std::string displayedText() const override;
};

}  // namespace appkit
