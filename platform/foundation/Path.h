#pragma once
// Path text helpers with the platform's rules: "/" separates components, a trailing "/" is not a
// component, and an extension is the text after the last "." of the last component unless that
// "." starts the name (".profile" has none). Pure functions of their arguments.

#include <string>
#include <string_view>

namespace foundation {

class Path {
 public:
  // "a" + "b" -> "a/b"; never doubles a "/"; an empty `path` gives `component`.
  static std::string appendingPathComponent(std::string_view path, std::string_view component);
  // "/x/y.tar.gz" -> "y.tar.gz"; "/x/y/" -> "y"; "/" -> "/".
  static std::string lastPathComponent(std::string_view path);
  // "/x/y.txt" -> "/x"; "y" -> ""; "/y" -> "/".
  static std::string deletingLastPathComponent(std::string_view path);
  // Exactly as written, case kept: "a.JS" -> "JS"; "a" -> "".
  static std::string pathExtension(std::string_view path);
  // "/x/y.tar.gz" -> "/x/y.tar"; unchanged without an extension.
  static std::string deletingPathExtension(std::string_view path);
  // "/x/y.log" + "zip" -> "/x/y.log.zip".
  static std::string appendingPathExtension(std::string_view path, std::string_view extension);
};

}  // namespace foundation
