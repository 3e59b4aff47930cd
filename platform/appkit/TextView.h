#pragma once
// The field editor: the text being edited, the selection, typing and editing commands.

#include <cstddef>
#include <memory>
#include <string>

#include "Responder.h"

namespace appkit {

class TextView;

struct TextRange {
  std::size_t location = 0;
  std::size_t length = 0;
  bool operator==(const TextRange&) const = default;
};

class TextViewDelegate {
 public:
  // True when the delegate handled the command itself.
  virtual bool textViewDoCommandBySelector(TextView&, const std::string& /*selector*/) { return false; }
  virtual void textViewDidChangeText(TextView&) {}

 protected:
  ~TextViewDelegate() = default;
};

class TextView : public Responder {
 public:
  // Text positions count bytes of UTF-8; editing keeps whole characters.
  const std::string& string() const { return _string; }
  void setString(std::string text);
  TextRange selectedRange() const { return _selected; }
  void setSelectedRange(TextRange range);

  void setDelegate(TextViewDelegate* delegate) { _delegate = delegate; }

  // Replaces the selection with `text`, as typing does.
  void insertText(const std::string& text);
  // An editing command ("deleteBackward:", "insertTab:", "complete:", "cancelOperation:"...):
  // the delegate first; then the editor's own handling. True when someone handled it.
  bool doCommandBySelector(const std::string& selector);

  bool acceptsFirstResponder() const override { return true; }

 private:
  void changed();

  std::string _string;
  TextRange _selected;
  TextViewDelegate* _delegate = nullptr;
};

}  // namespace appkit
