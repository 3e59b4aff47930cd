#pragma once
// An absolute URL, parsed once and then immutable. Hierarchical URLs ("scheme://...", file URLs)
// are parsed and normalized by libcurl's URL API; opaque ones ("about:blank", "mailto:x@y") keep
// their text after the scheme as their path. Text that holds a character no URL may hold (blanks,
// control characters, non-ASCII, `"<>\^{|}` and the backquote, a second "#", a "%" not followed
// by two hexadecimal digits) is no URL.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace foundation {

class Url {
 public:
  // None when `text` is not an absolute URL (no scheme, invalid characters, malformed authority).
  static std::optional<Url> fromString(std::string_view text);
  // The file URL of `path`; a relative path is taken from the current folder.
  static Url fileUrl(std::string_view path);

  // `reference` resolved against this URL: an absolute reference stands as it is; a relative one
  // ("/favicon.ico", "../a", "?q", "#f") needs a hierarchical base. None when it cannot resolve.
  std::optional<Url> resolve(std::string_view reference) const;

  // This URL with `component` appended to its path after a "/" (added when the path lacks one);
  // characters that a path may not hold are percent-encoded, "/" is kept.
  Url appendingPathComponent(std::string_view component) const;

  const std::string& absoluteString() const { return _absoluteString; }
  const std::string& description() const { return _absoluteString; }  // as "%@" shows it

  // Parts as they stand in the URL (percent-encoding kept); empty when absent.
  const std::string& scheme() const { return _scheme; }  // lower case
  const std::string& host() const { return _host; }
  std::optional<int> port() const { return _port; }
  const std::string& path() const { return _path; }
  const std::string& query() const { return _query; }
  const std::string& fragment() const { return _fragment; }

  bool isFileUrl() const { return _scheme == "file"; }
  // The decoded path of a file URL; none for other URLs and for paths that decode to a NUL byte.
  std::optional<std::string> filePath() const;

  bool operator==(const Url& other) const { return _absoluteString == other._absoluteString; }

 private:
  Url() = default;
  static std::optional<Url> fromHierarchical(const std::string& text, const Url* base);
  static std::optional<Url> fromOpaque(std::string_view text, std::size_t schemeLength);

  std::string _absoluteString;
  std::string _scheme;
  std::string _host;
  std::optional<int> _port;
  std::string _path;
  std::string _query;
  std::string _fragment;
  bool _hierarchical = false;
};

}  // namespace foundation
