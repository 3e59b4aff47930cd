#include "ui/AutocompletingTextField.h"

#include "foundation/StringReading.h"

namespace quellora {

void AutocompletingTextField::registerClass() {
  foundation::registerClass(kClassName, [] { return std::make_shared<AutocompletingTextField>(); });
}

bool AutocompletingTextField::textViewDoCommandBySelector(appkit::TextView& editor, const std::string& selector) {
  if (selector == "complete:") {
    // The editor's own completion, without asking the delegate.
    completePartialWord(editor);
    return true;
  }
  if (selector != "insertTab:") _isDeleteOrBackspace = selector == "deleteBackward:" || selector == "deleteForward:";
  // The delegate first, then the field's standard handling of the command.
  return appkit::TextField::textViewDoCommandBySelector(editor, selector);
}

void AutocompletingTextField::textDidChange(appkit::TextView& editor) {
  if (!_isAutocompleting) {
    _isAutocompleting = true;
    if (!_isDeleteOrBackspace) _autocomplete(editor);
    _isDeleteOrBackspace = false;
    _isAutocompleting = false;
  }
  appkit::TextField::textDidChange(editor);
}

void AutocompletingTextField::_autocomplete(appkit::TextView& editor) {
  const std::string typed = editor.string();
  if (typed.empty()) return;
  auto delegate = std::dynamic_pointer_cast<appkit::TextFieldDelegate>(this->delegate());
  if (!delegate) return;
  const auto completions = delegate->controlTextViewCompletions(*this, editor, {}, typed);
  if (completions.empty()) return;
  const std::string& completion = completions.front();
  // The list holds names that begin with the typed text after case mapping, which may change
  // its length in bytes: the rest starts after the mapped text.
  const std::string mapped = foundation::lowercaseString(typed);
  if (completion.size() <= mapped.size() || completion.compare(0, mapped.size(), mapped) != 0) return;
  const std::string rest = completion.substr(mapped.size());
  editor.setString(typed + rest);
  editor.setSelectedRange(appkit::TextRange{typed.size(), rest.size()});
}

}  // namespace quellora
