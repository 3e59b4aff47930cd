/*
 * Splits and joins path text without touching the file system. Each method first drops trailing
 * separators from the path, so "/x/y/" and "/x/y" give the same answer, then cuts or extends what
 * is left. The two methods that look for an extension share one search, so they agree on whether a
 * name has one.
 */
#include "Path.h"

namespace foundation {

namespace {

// The path without trailing separators, keeping a lone "/".
std::string_view trimmed(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// Where the extension's "." sits in `path`, or npos when the last component has none.
std::size_t extensionDot(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  const std::size_t dot = path.rfind('.');
  // Rejects a dot in an earlier folder, one that starts the name and one that ends it. In "/a.b/c"
  // the name starts at 5 and the dot is at 2, so there is no extension.
  if (dot == std::string_view::npos || dot <= nameStart || dot + 1 == path.size()) return std::string_view::npos;
  return dot;
}

}  // namespace

std::string Path::appendingPathComponent(std::string_view path, std::string_view component) {
  path = trimmed(path);
  while (component.starts_with('/')) component.remove_prefix(1);
  if (path.empty()) return std::string(component);
  std::string result(path);
  if (component.empty()) return result;
  // Only the root still ends in a separator here, so "/" plus "a" gives "/a".
  if (result.back() != '/') result += '/';
  result += component;
  return result;
}

std::string Path::lastPathComponent(std::string_view path) {
  path = trimmed(path);
  if (path == "/") return "/";
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string Path::deletingLastPathComponent(std::string_view path) {
  path = trimmed(path);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return "";
  if (slash == 0) return "/";
  // A doubled separator leaves one behind: "/x//y" is cut to "/x/", then to "/x".
  return std::string(trimmed(path.substr(0, slash)));
}

std::string Path::pathExtension(std::string_view path) {
  path = trimmed(path);
  const std::size_t dot = extensionDot(path);
  return dot == std::string_view::npos ? std::string() : std::string(path.substr(dot + 1));
}

std::string Path::deletingPathExtension(std::string_view path) {
  path = trimmed(path);
  const std::size_t dot = extensionDot(path);
  return std::string(dot == std::string_view::npos ? path : path.substr(0, dot));
}

std::string Path::appendingPathExtension(std::string_view path, std::string_view extension) {
  std::string result(trimmed(path));
  if (extension.empty()) return result;
  result += '.';
  result += extension;
  return result;
}

}  // namespace foundation
