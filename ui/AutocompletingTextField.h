#pragma once
// A text field that completes what is typed inline from its delegate's completion list: the
// added rest is selected, so typing on replaces it; after a deletion nothing is added, so a
// completed rest can be deleted.

#include <string>

#include "appkit/TextField.h"

namespace quellora {

class AutocompletingTextField : public appkit::TextField {
 public:
  static constexpr const char* kClassName = "AutocompletingTextField";

  // Makes the class known to interface files.
  static void registerClass();

  using appkit::TextField::TextField;

  void textDidChange(appkit::TextView& editor) override;
  bool textViewDoCommandBySelector(appkit::TextView& editor, const std::string& selector) override;

 private:
  void _autocomplete(appkit::TextView& editor);

  bool _isAutocompleting = false;
  bool _isDeleteOrBackspace = false;
};

}  // namespace quellora
