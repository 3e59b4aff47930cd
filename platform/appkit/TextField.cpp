/*
 * Runs text fields by lending them a TextView as editor while they have focus. Keys become
 * selectors or inserted text on that editor, which calls back into the field:
 * textViewDoCommandBySelector for commands, textDidChange after each edit. The field's delegate
 * sees a command first, then the field, and last the editor's own handling. The editor exists from
 * becomeFirstResponder to resignFirstResponder, and its text is copied into the field's value on
 * each change and again at the end.
 */
#include "TextField.h"

#include <cmath>

#include "GraphicsContext.h"
#include "Window.h"

namespace appkit {

namespace {

constexpr std::uint16_t kKeyCodeTab = 48;
constexpr std::uint16_t kKeyCodeDelete = 51;
constexpr std::uint16_t kKeyCodeForwardDelete = 117;

}  // namespace

TextField::TextField(Rect frame) : Control(frame) {}

std::shared_ptr<TextField> TextField::labelWithString(const std::string& text) {
  auto label = std::make_shared<TextField>();
  label->initLabel();
  label->setStringValue(text);
  // Measured last, because both the text and the bezel setting decide the size.
  label->setFrameSize(label->intrinsicContentSize());
  return label;
}

void TextField::initLabel() {
  _bezeled = false;
  _drawsBackground = false;
  _editable = false;
  _selectable = false;
}

bool TextField::becomeFirstResponder() {
  // A field that is only selectable takes focus without an editor, so its keys go to Control.
  if (!_editable) return _selectable;
  _editor = std::make_shared<TextView>();
  _editor->setString(stringValue());
  // With everything selected, the first typed character replaces the old value.
  _editor->setSelectedRange(TextRange{0, _editor->string().size()});
  _editor->setDelegate(this);
  return true;
}

bool TextField::resignFirstResponder() {
  if (!_editor) return true;
  // Moving the editor out first makes currentEditor null during the callbacks below, and a nested
  // resign returns at once. The local pointer keeps the text readable until the end.
  auto editor = std::move(_editor);
  // The editor holds a raw pointer to this field, so it is cut here in case someone else keeps the
  // editor alive.
  editor->setDelegate(nullptr);
  setStringValue(editor->string());
  userDidChangeValue();
  if (auto delegate = std::dynamic_pointer_cast<TextFieldDelegate>(this->delegate())) {
    delegate->controlTextDidEndEditing(*this);
  }
  return true;
}

void TextField::keyDown(const Event& event) {
  if (!_editor) {
    Control::keyDown(event);
    return;
  }
  // A command can end editing, as Tab does when focus moves on, and that releases _editor. This
  // copy keeps the editor alive until its own method has returned.
  auto keepAlive = _editor;
  switch (event.keyCode()) {
    case kKeyCodeReturn:
      keepAlive->doCommandBySelector("insertNewline:");
      return;
    case kKeyCodeEscape:
      keepAlive->doCommandBySelector("cancelOperation:");
      return;
    case kKeyCodeTab:
      keepAlive->doCommandBySelector(event.modifierFlags() & kEventModifierFlagShift ? "insertBacktab:" : "insertTab:");
      return;
    case kKeyCodeDelete:
      keepAlive->doCommandBySelector("deleteBackward:");
      return;
    case kKeyCodeForwardDelete:
      keepAlive->doCommandBySelector("deleteForward:");
      return;
    default:
      if (!event.characters().empty()) keepAlive->insertText(event.characters());
  }
}

void TextField::textDidChange(TextView& editor) {
  setStringValue(editor.string());
  if (auto delegate = std::dynamic_pointer_cast<TextFieldDelegate>(this->delegate())) {
    delegate->controlTextDidChange(*this);
  }
}

bool TextField::textViewDoCommandBySelector(TextView& editor, const std::string& selector) {
  if (auto delegate = std::dynamic_pointer_cast<TextFieldDelegate>(this->delegate())) {
    // Returning true here also stops the editor's own handling, so a delegate can block even a
    // deletion.
    if (delegate->controlTextViewDoCommandBySelector(*this, editor, selector)) return true;
  }
  if (selector == "insertNewline:") {
    setStringValue(editor.string());
    userDidChangeValue();
    // Return sends the action but leaves the editor in place, so editing goes on.
    sendAction(action(), target());
    return true;
  }
  if (selector == "insertTab:" || selector == "insertBacktab:") {
    if (auto owner = window()) {
      // The value is stored before focus moves, so whatever reacts to the move reads the new text.
      setStringValue(editor.string());
      userDidChangeValue();
      if (selector == "insertTab:") {
        owner->selectNextKeyView(this);
      } else {
        owner->selectPreviousKeyView(this);
      }
      return true;
    }
    return false;
  }
  if (selector == "complete:") {
    completePartialWord(editor);
    return true;
  }
  if (selector == "cancelOperation:") {
    // Escape goes up the chain: a view controller or window may take it.
    auto next = nextResponder();
    return next && next->tryToPerform(selector, this);
  }
  // Deletions end up here; false hands them back to the editor, which carries them out.
  return false;
}

void TextField::completePartialWord(TextView& editor) {
  auto delegate = std::dynamic_pointer_cast<TextFieldDelegate>(this->delegate());
  if (!delegate) return;
  // The partial word runs from the last space before the insertion point to it.
  const std::string& text = editor.string();
  const std::size_t end = editor.selectedRange().location;
  // At position 0 there is nothing to search, and end - 1 would wrap round and search the whole
  // text. For "say hel" with the insertion point at 7, the space is at 3, start is 4 and the
  // partial word is "hel".
  const std::size_t space = end == 0 ? std::string::npos : text.rfind(' ', end - 1);
  const std::size_t start = space == std::string::npos ? 0 : space + 1;
  const std::string partial = text.substr(start, end - start);
  const auto completions = delegate->controlTextViewCompletions(*this, editor, {}, partial);
  // A completion shorter than the partial word would make the unsigned subtraction below wrap.
  if (completions.empty() || completions.front().size() < partial.size()) return;
  // The completion replaces the partial word; what it adds stays selected, so typing goes on.
  editor.setSelectedRange(TextRange{start, end - start + editor.selectedRange().length});
  editor.insertText(completions.front());
  // insertText leaves an empty selection after the new text, so the added part is selected
  // afterwards. With "hello" for "hel" at 4, the range is 7 with length 2, covering "lo".
  editor.setSelectedRange(TextRange{start + partial.size(), completions.front().size() - partial.size()});
}

Size TextField::intrinsicContentSize() const {
  // An empty field is sized for its placeholder, so the hint fits.
  const std::string& shown = stringValue().empty() ? _placeholder : stringValue();
  const double padding = _bezeled ? 8 : 4;
  return Size{std::ceil(font()->widthOfString(shown) + padding), std::ceil(font()->lineHeight()) + (_bezeled ? 6 : 2)};
}

void TextField::drawRect(Rect) {
  auto* context = GraphicsContext::current();
  if (!context) return;
  const Rect area = bounds();
  if (_drawsBackground) {
    context->setColor(_backgroundColor);
    context->fillRect(area);
  }
  if (_bezeled) {
    context->setColor(Color{0, 0, 0, 0.3});
    context->strokeRect(area);
  }
  const std::string text = _editor ? _editor->string() : displayedText();
  if (text.empty() && !_placeholder.empty()) {
    cell()->drawTitle(_placeholder, cell()->titleRectForBounds(area), Color::disabledControlTextColor());
  } else {
    cell()->drawTitle(text, cell()->titleRectForBounds(area), isEnabled() ? _textColor : Color::disabledControlTextColor());
  }
}

std::string SecureTextField::displayedText() const {
  std::string dots;
  const std::string value = stringValue();
  for (char c : value) {
    // UTF-8 continuation bytes are skipped, giving one dot per code point: a two-byte "é" adds
    // one, not two.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) dots += "\xE2\x80\xA2";
  }
  return dots;
}

}  // namespace appkit
