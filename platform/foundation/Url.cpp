/*
 * Checks, parses, resolves and builds URLs. fromString and resolve check the characters first and
 * then pick a builder: fromHierarchical lets libcurl parse and normalize the text, while
 * fromOpaque splits it by hand. fileUrl and appendingPathComponent set the fields themselves, so
 * they have to keep _absoluteString and the separate parts in step. _hierarchical records which
 * form was built; resolve and appendingPathComponent depend on it.
 */
#include "Url.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <filesystem>
#include <memory>

namespace foundation {
namespace {

using CurlUrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelimiter(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }
bool isGeneralDelimiter(char c) { return std::string_view(":/?#[]@").find(c) != std::string_view::npos; }

// Every character a URL may hold, each "%" starting an escape and at most one "#".
bool isValidUrlText(std::string_view text) {
  bool seenFragment = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // The length test comes first, so a text ending in "%4" is refused without reading past its
      // end.
      if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return false;
      i += 2;
    } else if (c == '#') {
      if (seenFragment) return false;
      seenFragment = true;
    } else if (!isUnreserved(c) && !isSubDelimiter(c) && !isGeneralDelimiter(c)) {
      return false;
    }
  }
  return true;
}

// The length of the scheme that `text` begins with (before its ":"), or npos when it has none.
std::size_t schemeLength(std::string_view text) {
  if (text.empty() || !isAlpha(text[0])) return std::string_view::npos;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return i;
    // Stops at the first character no scheme may hold, so "a/b:c" has no scheme and counts as
    // relative.
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') break;
  }
  return std::string_view::npos;
}

// Percent-encodes everything a path segment may not hold; "/" separates segments and stays.
std::string encodePath(std::string_view path) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(path.size());
  for (const char c : path) {
    if (isUnreserved(c) || isSubDelimiter(c) || c == '/' || c == ':' || c == '@') {
      encoded.push_back(c);
    } else {
      // Unsigned, so the shift gives an index from 0 to 15: byte 0xC3 becomes "%C3". A "%" is
      // encoded too, as "%25", so the input must be plain text, not already encoded.
      const auto byte = static_cast<unsigned char>(c);
      encoded.push_back('%');
      encoded.push_back(kHexDigits[byte >> 4]);
      encoded.push_back(kHexDigits[byte & 0x0f]);
    }
  }
  return encoded;
}

// The part's text; empty when the URL has no such part.
std::string urlPart(CURLU* handle, CURLUPart part) {
  char* text = nullptr;
  // A failed read and an absent part both come back empty. On success libcurl allocates the text,
  // which is copied and then freed.
  if (curl_url_get(handle, part, &text, 0) != CURLUE_OK) return {};
  std::string result(text);
  curl_free(text);
  return result;
}

}  // namespace

std::optional<Url> Url::fromString(std::string_view text) {
  if (!isValidUrlText(text)) return std::nullopt;
  const std::size_t length = schemeLength(text);
  if (length == std::string_view::npos) return std::nullopt;
  // One slash after the colon is enough to be hierarchical: "file:/x" goes to libcurl,
  // "mailto:x@y" does not.
  if (text.substr(length + 1).starts_with('/')) return fromHierarchical(std::string(text), nullptr);
  return fromOpaque(text, length);
}

Url Url::fileUrl(std::string_view path) {
  std::filesystem::path full(path);
  if (full.is_relative()) {
    std::error_code error;
    full = std::filesystem::current_path(error) / full;
  }
  Url url;
  url._scheme = "file";
  // Normalizing works on the text alone, without the disk: "/a/../b" becomes "/b" even if "a" is a
  // symbolic link.
  url._path = encodePath(full.lexically_normal().string());
  url._absoluteString = "file://" + url._path;
  url._hierarchical = true;
  return url;
}

std::optional<Url> Url::resolve(std::string_view reference) const {
  if (!isValidUrlText(reference)) return std::nullopt;
  // Comes before the test of the base, so an absolute reference resolves even against an opaque
  // URL.
  if (schemeLength(reference) != std::string_view::npos) return fromString(reference);
  if (!_hierarchical) return std::nullopt;
  // curl treats an empty or fragment-only reference as "." would be; it keeps the base's path and
  // query and replaces only the fragment.
  if (reference.empty() || reference.starts_with('#')) {
    const std::string withoutFragment = _absoluteString.substr(0, _absoluteString.find('#'));
    return fromHierarchical(withoutFragment + std::string(reference), nullptr);
  }
  return fromHierarchical(std::string(reference), this);
}

Url Url::appendingPathComponent(std::string_view component) const {
  std::string path = _path;
  if (!path.ends_with('/')) path.push_back('/');
  path += encodePath(component);

  // The path starts after "scheme:" in an opaque URL, and at the first "/" after "scheme://"
  // in a hierarchical one (an authority holds no "/"); the query and fragment follow it.
  const std::size_t pathStart = std::min(
      _hierarchical ? _absoluteString.find('/', _scheme.size() + 3) : _scheme.size() + 1, _absoluteString.size());
  const std::size_t pathEnd = std::min(pathStart + _path.size(), _absoluteString.size());
  Url appended = *this;
  appended._absoluteString = _absoluteString.substr(0, pathStart) + path + _absoluteString.substr(pathEnd);
  appended._path = std::move(path);
  return appended;
}

std::optional<std::string> Url::filePath() const {
  if (!isFileUrl()) return std::nullopt;
  int length = 0;
  // The decoded length is taken from libcurl because "%00" decodes to a NUL, where strlen would
  // stop and hide it from the check below.
  char* decoded = curl_easy_unescape(nullptr, _path.data(), static_cast<int>(_path.size()), &length);
  if (!decoded) return std::nullopt;
  std::string path(decoded, static_cast<std::size_t>(length));
  curl_free(decoded);
  // A NUL would silently cut the path short wherever it is used as a C string.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

std::optional<Url> Url::fromHierarchical(const std::string& text, const Url* base) {
  // The handle is freed on every return path.
  const CurlUrlHandle handle(curl_url(), &curl_url_cleanup);
  if (!handle) return std::nullopt;
  // The base must be set first: libcurl resolves a relative URL against the one the handle already
  // holds. Without a base, `text` has to be absolute.
  if (base &&
      curl_url_set(handle.get(), CURLUPART_URL, base->_absoluteString.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  // The flag admits schemes that libcurl itself cannot transfer.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }

  Url url;
  url._absoluteString = urlPart(handle.get(), CURLUPART_URL);
  url._scheme = urlPart(handle.get(), CURLUPART_SCHEME);
  url._host = urlPart(handle.get(), CURLUPART_HOST);
  url._path = urlPart(handle.get(), CURLUPART_PATH);
  url._query = urlPart(handle.get(), CURLUPART_QUERY);
  url._fragment = urlPart(handle.get(), CURLUPART_FRAGMENT);
  url._hierarchical = true;
  // No default port is asked for, so _port stays unset unless the URL names one.
  const std::string port = urlPart(handle.get(), CURLUPART_PORT);
  int number = 0;
  if (!port.empty() && std::from_chars(port.data(), port.data() + port.size(), number).ec == std::errc()) {
    url._port = number;
  }
  // An empty result here means that libcurl could not give the part back.
  if (url._absoluteString.empty() || url._scheme.empty()) return std::nullopt;
  return url;
}

// `schemeLength` is the index of the ":" in `text`, as the function of that name returns it.
std::optional<Url> Url::fromOpaque(std::string_view text, std::size_t schemeLength) {
  Url url;
  url._scheme = std::string(text.substr(0, schemeLength));
  // Lower case, because isFileUrl and operator== compare exact text.
  for (char& c : url._scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::string_view rest = text.substr(schemeLength + 1);
  // The fragment is cut off before the query is looked for, since a "?" after "#" belongs to the
  // fragment: "x:a#b?c" has path "a", fragment "b?c" and no query.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url._fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    url._query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  url._path = std::string(rest);
  // The remainder is copied from the ":" on, so only the scheme changes case: "ABOUT:Blank"
  // becomes "about:Blank".
  url._absoluteString = url._scheme + std::string(text.substr(schemeLength));
  return url;
}

}  // namespace foundation
