/*
 * Creates the folder tree and its Info.plist on construction and removes everything under the root
 * on destruction, so a fixture must outlive whatever still uses its paths. The path accessors are
 * all derived from two stored paths.
 */
#pragma once
// A throw-away application bundle and per-user folders under a temporary directory, for tests that
// read the main bundle or write into the per-user folder.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace quellora::testing {

class FixtureBundle {
 public:
  explicit FixtureBundle(const std::string& buildVersion = "42") {
    // A writable array, because mkdtemp replaces the six X characters in place.
    char pattern[] = "/tmp/quellora-app-XXXXXX";
    _root = mkdtemp(pattern);
    _bundle = _root / "Quellora.app";
    // Also creates Contents on the way, which must exist before Info.plist is written: a file
    // stream makes no folders.
    std::filesystem::create_directories(resources());
    std::ofstream(_bundle / "Contents" / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleName</key><string>Quellora</string>"
           "<key>CFBundleIdentifier</key><string>com.orvexa.Quellora.test</string>"
           "<key>CFBundleShortVersionString</key><string>3.1.4</string>"
           "<key>CFBundleVersion</key><string>"
        << buildVersion << "</string></dict></plist>\n";
    // Only the parent is made; perUserFolder() is left absent, so a test can put a plain file in
    // its place.
    std::filesystem::create_directories(dataHome());
  }
  ~FixtureBundle() { std::filesystem::remove_all(_root); }

  std::filesystem::path bundle() const { return _bundle; }
  std::filesystem::path resources() const { return _bundle / "Contents" / "Resources"; }
  std::filesystem::path dataHome() const { return _root / "data"; }
  std::filesystem::path perUserFolder() const { return dataHome() / "Quellora"; }

  void writeResource(const std::string& name, const std::string& content) const {
    std::ofstream(resources() / name) << content;
  }

 private:
  std::filesystem::path _root;
  std::filesystem::path _bundle;
};

// Gives an empty string when the file cannot be opened.
inline std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace quellora::testing
