#include "VersionComparator.h"

#include <cctype>
#include <vector>

namespace updates {

namespace {

struct Part {
  bool number;
  std::string_view text;
};

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Digit runs and other runs; separators ('.', '-', '_', blanks) only divide.
std::vector<Part> partsOf(std::string_view version) {
  std::vector<Part> parts;
  std::size_t i = 0;
  while (i < version.size()) {
    const char c = version[i];
    if (c == '.' || c == '-' || c == '_' || c == ' ') {
      ++i;
      continue;
    }
    const bool number = isDigit(c);
    std::size_t end = i;
    while (end < version.size() && isDigit(version[end]) == number && version[end] != '.' && version[end] != '-' &&
           version[end] != '_' && version[end] != ' ') {
      ++end;
    }
    parts.push_back({number, version.substr(i, end - i)});
    i = end;
  }
  return parts;
}

int compareNumbers(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
  while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int order = a.compare(b);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

}  // namespace

int VersionComparator::compare(std::string_view a, std::string_view b) {
  const std::vector<Part> left = partsOf(a);
  const std::vector<Part> right = partsOf(b);
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    const Part& x = left[i];
    const Part& y = right[i];
    if (x.number && y.number) {
      if (const int order = compareNumbers(x.text, y.text)) return order;
    } else if (x.number != y.number) {
      // "1.2.1" is newer than "1.2b": a number outranks a word in the same place.
      return x.number ? 1 : -1;
    } else if (const int order = x.text.compare(y.text)) {
      return order < 0 ? -1 : 1;
    }
  }
  if (left.size() == right.size()) return 0;
  // The longer one is newer, unless what it adds is a word ("1.2" is newer than "1.2 beta").
  if (left.size() > right.size()) return left[right.size()].number ? 1 : -1;
  return right[left.size()].number ? -1 : 1;
}

}  // namespace updates
