/*
 * Turns the text a receiver writes to its metadata pipe into decoded items that a test can look
 * up. take() appends whatever can be read to _pending, and parse() cuts the finished items off its
 * front, leaving a partial one to be completed by a later call. Decoded items gather in _items for
 * the life of the object, where values() and last() search them by type and code. Those lookups do
 * not read the pipe, so take() has to run first.
 */
#include "ShairportMetadata.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace quellora::testing {

namespace {

// The four characters whose hex is `hex`; none when it is not eight hex digits.
std::optional<std::string> fourCharacters(const std::string& hex) {
  if (hex.size() != 8) return std::nullopt;
  std::string text;
  // Each pair of digits makes one character: "70766f6c" is read as 70, 76, 6f, 6c and gives
  // "pvol".
  for (std::size_t i = 0; i < 8; i += 2) {
    unsigned value = 0;
    for (std::size_t j = i; j < i + 2; ++j) {
      const char c = hex[j];
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    text += static_cast<char>(value);
  }
  return text;
}

// Each character adds six bits, and a byte is taken from the top as soon as eight are waiting. For
// "TQ==", T is 19 and Q is 16, so bits is 1232 with count 12; shifting right by 4 gives 77, "M",
// and the four bits left over are dropped.
std::string base64Decoded(const std::string& text) {
  std::string bytes;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    int value = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52
              : c == '+' ? 62 : c == '/' ? 63 : -1;
    if (value < 0) continue;  // padding and line breaks
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return bytes;
}

// The text between <tag> and </tag> in `item`, or none.
std::optional<std::string> element(const std::string& item, const std::string& tag) {
  // The opening tag is sought without its ">" so that one with attributes, such as the data tag
  // with its encoding, matches too.
  const std::size_t open = item.find("<" + tag);
  if (open == std::string::npos) return std::nullopt;
  const std::size_t start = item.find('>', open);
  const std::size_t end = item.find("</" + tag + ">", open);
  if (start == std::string::npos || end == std::string::npos || end < start) return std::nullopt;
  return item.substr(start + 1, end - start - 1);
}

}  // namespace

std::vector<ShairportMetadata::Item> ShairportMetadata::parse(std::string& text) {
  static const std::string kClose = "</item>";
  std::vector<Item> items;
  for (std::size_t end = text.find(kClose); end != std::string::npos; end = text.find(kClose)) {
    const std::string whole = text.substr(0, end);
    text.erase(0, end + kClose.size());
    // The last opening tag before the close is taken, so stray text or a cut-off item in front
    // lends no fields to this one. The text is already erased, so a skipped item is not seen
    // again.
    const std::size_t begin = whole.rfind("<item>");
    if (begin == std::string::npos) continue;
    const std::string item = whole.substr(begin);
    const auto type = element(item, "type");
    const auto code = element(item, "code");
    const auto length = element(item, "length");
    if (!type || !code || !length) continue;
    auto typeText = fourCharacters(*type);
    auto codeText = fourCharacters(*code);
    if (!typeText || !codeText) continue;
    // The stated length is only recorded, not compared with the decoded data; text that is no
    // number gives 0.
    Item parsed{*typeText, *codeText, static_cast<std::size_t>(std::strtoul(length->c_str(), nullptr, 10)), {}};
    if (auto data = element(item, "data")) parsed.data = base64Decoded(*data);
    items.push_back(std::move(parsed));
  }
  return items;
}

ShairportMetadata::ShairportMetadata(const std::string& path) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer, and reading an empty one would
  // wait for data.
  _fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

ShairportMetadata::~ShairportMetadata() {
  if (_fd >= 0) ::close(_fd);
}

void ShairportMetadata::take() {
  if (_fd < 0) return;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(_fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // drained, or no writer at the moment
    _pending.append(chunk, static_cast<std::size_t>(n));
  }
  for (Item& item : parse(_pending)) _items.push_back(std::move(item));
}

std::vector<std::string> ShairportMetadata::values(const std::string& type, const std::string& code) const {
  std::vector<std::string> found;
  for (const Item& item : _items) {
    if (item.type == type && item.code == code) found.push_back(item.data);
  }
  return found;
}

// Items stay in arrival order, so the back is the newest. An item without data gives an empty
// string, which differs from none.
std::optional<std::string> ShairportMetadata::last(const std::string& type, const std::string& code) const {
  auto found = values(type, code);
  if (found.empty()) return std::nullopt;
  return found.back();
}

}  // namespace quellora::testing
