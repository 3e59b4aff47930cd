/*
 * Turns the bytes of a string table into a sorted map and looks keys up in it. StringTable::parse
 * decodes the bytes to UTF-8, then runs a one-pass parser that writes straight into the table's
 * map. The parser's reading methods share one byte position; on a problem they record a message
 * through fail and return false, which their callers pass up at once. The first problem therefore
 * ends the parse, and the partly filled table is dropped.
 */
#include "StringTable.h"

#include "StringReading.h"
#include "TextEncoding.h"

namespace foundation {

namespace {

// A cursor over the table's text that knows its line for error messages.
class Parser {
 public:
  // Holds only a view, so the decoded text must outlive the parser; `error` may be null.
  Parser(std::string_view text, std::string* error) : _text(text), _error(error) {}

  bool parseInto(std::map<std::string, std::string, std::less<>>& entries) {
    for (;;) {
      if (!skipBlanksAndComments()) return false;
      if (atEnd()) return true;
      std::string key;
      if (!readString(key)) return false;
      if (!skipBlanksAndComments()) return false;
      std::string value;
      // At the end of the text peek() gives NUL, so a last key without ";" takes the lone-key
      // branch and then fails on the missing ";".
      if (peek() == '=') {
        ++_position;
        if (!skipBlanksAndComments() || !readString(value) || !skipBlanksAndComments()) return false;
      } else {
        value = key;  // "key"; stands for "key" = "key";
      }
      if (peek() != ';') return fail("expected \";\"");
      ++_position;
      // A repeated key keeps its last value: "a" = "1"; "a" = "2"; leaves "2".
      entries.insert_or_assign(std::move(key), std::move(value));
    }
  }

 private:
  bool atEnd() const { return _position >= _text.size(); }
  // The NUL at the end spares callers a bounds check; a real NUL byte in the text looks the same,
  // so code that must tell them apart asks atEnd().
  char peek() const { return atEnd() ? '\0' : _text[_position]; }

  bool fail(const std::string& reason) {
    if (_error) {
      std::size_t line = 1;
      for (std::size_t i = 0; i < _position && i < _text.size(); ++i) line += _text[i] == '\n';
      *_error = "line " + std::to_string(line) + ": " + reason;
    }
    return false;
  }

  bool skipBlanksAndComments() {
    while (!atEnd()) {
      const char c = peek();
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        ++_position;
      } else if (_text.substr(_position, 2) == "//") {
        const std::size_t end = _text.find('\n', _position);
        _position = end == std::string_view::npos ? _text.size() : end + 1;
      } else if (_text.substr(_position, 2) == "/*") {
        const std::size_t end = _text.find("*/", _position + 2);
        if (end == std::string_view::npos) return fail("unterminated comment");  // at its start
        _position = end + 2;
      } else {
        break;
      }
    }
    return true;
  }

  // "/" belongs to words, and comments are looked for only between tokens, so "a//b" is a single
  // word; a comment after an unquoted word needs a blank before it.
  static bool isWordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '$' || c == ':' || c == '/' || c == '-';
  }

  // A quoted string, or an unquoted word of letters, digits and _ . $ : / -.
  bool readString(std::string& out) {
    if (peek() != '"') {
      const std::size_t start = _position;
      while (!atEnd() && isWordCharacter(peek())) ++_position;
      // An empty word is refused here; without that, a stray character would be read as an empty
      // key.
      if (_position == start) return fail(atEnd() ? "unexpected end of text" : "expected a quoted string");
      out.assign(_text.substr(start, _position - start));
      return true;
    }
    // Kept because the position moves on while reading, and an unclosed quote would otherwise be
    // reported at the end of the text.
    const std::size_t opening = _position++;
    while (!atEnd()) {
      const char c = _text[_position++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash as the very last byte has nothing to escape and counts as an unterminated
      // string.
      if (atEnd()) break;
      const char escaped = _text[_position++];
      switch (escaped) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'v': out += '\v'; break;
        case 'u':
        case 'U':
          if (!readUnicodeEscape(out)) return false;
          break;
        default: out += escaped; break;  // \" \\ \' and any other character stand for themselves
      }
    }
    _position = opening;  // point at the line where the string began
    return fail("unterminated string");
  }

  bool readHexUnit(std::uint32_t& unit) {
    // The subtraction cannot wrap: the position never passes the end of the text.
    if (_text.size() - _position < 4) return fail("\\u needs four hexadecimal digits");
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = _text[_position++];
      // Makes room for the next digit: "00e9" gives 0, 0, 0xe and then 0xe9.
      unit <<= 4;
      if (c >= '0' && c <= '9') unit |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') unit |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') unit |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return fail("\\u needs four hexadecimal digits");
    }
    return true;
  }

  // \uXXXX, with a following \uXXXX low surrogate when the first is a high one.
  bool readUnicodeEscape(std::string& out) {
    std::uint32_t unit = 0;
    if (!readHexUnit(unit)) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      std::uint32_t low = 0;
      if (_text.substr(_position, 2) != "\\u" && _text.substr(_position, 2) != "\\U")
        return fail("unpaired surrogate in \\u escape");
      _position += 2;
      if (!readHexUnit(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail("unpaired surrogate in \\u escape");
      // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    // A low surrogate with no high one before it comes this far and is refused by appendUtf8.
    if (!appendUtf8(out, unit)) return fail("unpaired surrogate in \\u escape");
    return true;
  }

  std::string_view _text;
  std::string* _error;
  std::size_t _position = 0;
};

}  // namespace

std::optional<StringTable> StringTable::parse(std::string_view bytes, std::string* error) {
  const auto text = TextEncoding::decodeUnicodeText(bytes);
  if (!text) {
    if (error) *error = "not UTF-8 or UTF-16 text with a byte-order mark";
    return std::nullopt;
  }
  StringTable table;
  if (!Parser(*text, error).parseInto(table._entries)) return std::nullopt;
  return table;
}

std::optional<StringTable> StringTable::parse(const Data& bytes, std::string* error) {
  return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), error);
}

// The pointer leads into the table's own map, so it must not be used after the table is gone. The
// map's transparent comparison finds a string_view without building a string.
const std::string* StringTable::find(std::string_view key) const {
  const auto entry = _entries.find(key);
  return entry == _entries.end() ? nullptr : &entry->second;
}

}  // namespace foundation
