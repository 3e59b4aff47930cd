/*
 * Holds the edited text and a selection in byte offsets, and applies typing and commands to them.
 * insertText and the deletions update both before telling the delegate, which can therefore read a
 * consistent state; setString and selection changes tell it nothing. Commands go to the delegate
 * first, and one that neither side knows returns false.
 */
#include "TextView.h"

#include <algorithm>

namespace appkit {

namespace {

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

void TextView::setString(std::string text) {
  _string = std::move(text);
  _selected = TextRange{_string.size(), 0};
}

void TextView::setSelectedRange(TextRange range) {
  const std::size_t location = std::min(range.location, _string.size());
  // The location is clamped first, so the subtraction cannot wrap: in "hello", location 3 with
  // length 10 becomes 3 with length 2.
  _selected = TextRange{location, std::min(range.length, _string.size() - location)};
}

void TextView::changed() {
  if (_delegate) _delegate->textViewDidChangeText(*this);
}

void TextView::insertText(const std::string& text) {
  _string.replace(_selected.location, _selected.length, text);
  _selected = TextRange{_selected.location + text.size(), 0};
  changed();
}

bool TextView::doCommandBySelector(const std::string& selector) {
  if (_delegate && _delegate->textViewDoCommandBySelector(*this, selector)) return true;
  if (selector == "deleteBackward:" || selector == "deleteForward:") {
    TextRange range = _selected;
    if (range.length == 0) {
      if (selector == "deleteBackward:") {
        // Nothing to delete still counts as handled, but no change is reported.
        if (range.location == 0) return true;
        // Steps back over continuation bytes to the character's first byte. After a lone two-byte
        // "é" at location 2, start goes from 1 to 0 and both bytes are erased.
        std::size_t start = range.location - 1;
        while (start > 0 && isContinuation(_string[start])) --start;
        range = TextRange{start, _selected.location - start};
      } else {
        if (range.location >= _string.size()) return true;
        std::size_t end = range.location + 1;
        while (end < _string.size() && isContinuation(_string[end])) ++end;
        range = TextRange{range.location, end - range.location};
      }
    }
    _string.erase(range.location, range.length);
    _selected = TextRange{range.location, 0};
    changed();
    return true;
  }
  if (selector == "moveToEndOfDocument:") {
    _selected = TextRange{_string.size(), 0};
    return true;
  }
  if (selector == "selectAll:") {
    _selected = TextRange{0, _string.size()};
    return true;
  }
  return false;
}

}  // namespace appkit
