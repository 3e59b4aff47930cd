/*
 * Looks up and replaces header fields in a plain vector, comparing names without regard to ASCII
 * case, so "content-type" finds "Content-Type".
 */
#include "UrlRequest.h"

#include <algorithm>

namespace foundation {
namespace {

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::optional<std::string> valueForHttpHeaderField(const HttpHeaderFields& fields, std::string_view name) {
  for (const auto& [fieldName, value] : fields) {
    if (equalIgnoringCase(fieldName, name)) return value;
  }
  return std::nullopt;
}

void UrlRequest::setValueForHttpHeaderField(std::string value, std::string_view name) {
  // Every match is erased, duplicates included, and the new field goes to the end of the order.
  std::erase_if(headerFields, [&](const auto& field) { return equalIgnoringCase(field.first, name); });
  headerFields.emplace_back(std::string(name), std::move(value));
}

}  // namespace foundation
