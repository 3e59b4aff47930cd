#pragma once
// An application bundle on disk: <Name>.app/Contents/Info.plist, Contents/MacOS/<executable> and
// Contents/Resources/ with per-language folders <language>.lproj/<table>.strings.
//
// The main bundle is the one whose Contents/MacOS holds the running executable; the environment
// setting QUELLORA_BUNDLE (the path of a <Name>.app folder) takes its place for tests and tools.
// A bundle's information dictionary is read once, when the bundle object is made; string tables
// are read once per table and language, on first use. Safe from any thread.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "StringTable.h"
#include "Value.h"

namespace foundation {

class Bundle {
 public:
  static Bundle& main();
  // Forgets the main bundle so that the next main() looks again (tests that change QUELLORA_BUNDLE).
  // Only while no other thread uses it.
  static void resetMainForTesting();
  // The bundle folder for an executable at `executablePath`: two levels above it when it sits in
  // <X>/Contents/MacOS/ and <X>/Contents/Info.plist exists, otherwise the executable's own folder.
  static std::string bundlePathForExecutable(const std::string& executablePath);

  explicit Bundle(std::string path);

  const std::string& bundlePath() const { return _path; }
  // Contents/Info.plist as written (not localized); empty when missing or unreadable.
  const Dictionary& infoDictionary() const { return _info; }
  // A none value when absent.
  const Value& objectForInfoDictionaryKey(std::string_view key) const;
  // "CFBundleIdentifier", when it is a string.
  std::optional<std::string> bundleIdentifier() const;
  // <bundle>/Contents/Resources, whether or not it exists.
  std::string resourcePath() const;
  // The path of Resources/<name>.<type> (or <name> when `type` is empty) when that file exists.
  std::optional<std::string> pathForResource(std::string_view name, std::string_view type) const;
  // Names of the top level of the resource folder; none when it cannot be listed.
  std::optional<std::vector<std::string>> contentsOfResourceFolder() const;
  // The text for `key` in the first language of ProcessInfo::preferredLanguages(), then "en",
  // then "Base", whose <table>.strings has it; `key` itself when none has it. The caller uses
  // the result as a format (positional placeholders let a translation reorder the arguments).
  std::string localizedString(std::string_view key, std::string_view table = "Localizable") const;

 private:
  // Loads on first request; a missing or malformed file counts as an empty table (a malformed
  // one is reported once).
  const StringTable& stringTable(const std::string& table, const std::string& language) const;

  std::string _path;
  Dictionary _info;
  mutable std::mutex _tablesLock;
  mutable std::map<std::pair<std::string, std::string>, std::unique_ptr<const StringTable>> _tables;
};

}  // namespace foundation
