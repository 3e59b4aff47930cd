/*
 * Writes an application bundle to disk when constructed and then hands out paths into it. The
 * directories come first, then the property list, then resources whose names and string keys
 * overlap just enough to tell lookups apart. Tests can add or replace files afterwards through the
 * same write method.
 */
#pragma once
// A small application bundle in a temporary home: Info.plist, resources and string tables in
// English, German and Base.

#include <filesystem>
#include <fstream>
#include <string>

#include "TemporaryHome.h"

namespace foundation::testing {

class BundleFixture {
 public:
  explicit BundleFixture(TemporaryHome& home, const std::string& identifier = "com.example.Fixture")
      : _path(home / "Fixture.app") {
    // Opening an output stream creates no directories, so every folder written to below has to
    // exist first.
    std::filesystem::create_directories(_path + "/Contents/MacOS");
    for (const char* language : {"en", "de", "Base"})
      std::filesystem::create_directories(resource(std::string(language) + ".lproj"));
    write("Contents/Info.plist",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
          "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
          "<plist version=\"1.0\"><dict>\n"
          "<key>CFBundleName</key><string>Fixture</string>\n"
          "<key>CFBundleIdentifier</key><string>" + identifier + "</string>\n"
          "<key>CFBundleVersion</key><string>42</string>\n"
          "<key>NSPrincipleClass</key><string>NSApplication</string>\n"
          "<key>LSUIElement</key><true/>\n"
          "</dict></plist>\n");
    write("Contents/Resources/__launcher.html", "<html></html>");
    write("Contents/Resources/a.js", "// a");
    // Differs from the previous name only in case; on a case-sensitive file system these are two
    // files with different text.
    write("Contents/Resources/a.JS", "// A");
    write("Contents/Resources/b.json", "{}");
    // "Only English" has no German entry and "Only Base" stands in Base alone, so a lookup shows
    // which table answered.
    write("Contents/Resources/en.lproj/Localizable.strings",
          "/* English */\n\"Pause\" = \"Pause\";\n\"Only English\" = \"English text\";\n"
          "\"Device \\\"%1$@\\\": %2$@\" = \"Device \\\"%1$@\\\": %2$@\";\n");
    // The German text swaps the arguments: "X" and "on" give on (Gerät "X"). The bytes C3 A4 are ä
    // in UTF-8.
    write("Contents/Resources/de.lproj/Localizable.strings",
          "\"Pause\" = \"Pausieren\";\n"
          "\"Device \\\"%1$@\\\": %2$@\" = \"%2$@ (Ger\xC3\xA4t \\\"%1$@\\\")\";\n");
    write("Contents/Resources/de.lproj/Menus.strings", "\"Go\" = \"Gehe zu\";\n");
    write("Contents/Resources/Base.lproj/Localizable.strings", "\"Only Base\" = \"Base text\";\n");
  }

  const std::string& path() const { return _path; }
  std::string resource(const std::string& relative) const { return _path + "/Contents/Resources/" + relative; }
  // An existing file is replaced whole, and binary mode keeps the bytes as given.
  void write(const std::string& relative, const std::string& text) const {
    std::ofstream(_path + "/" + relative, std::ios::binary | std::ios::trunc) << text;
  }

 private:
  std::string _path;
};

}  // namespace foundation::testing
