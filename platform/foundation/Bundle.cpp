/*
 * Locates the application's bundle folder and answers lookups of its information dictionary,
 * resources and translated texts. The main bundle is chosen on first request and kept;
 * constructing a bundle reads its Info.plist, which stays unchanged afterwards. Translations are
 * searched language by language through a cache of string tables filled on demand. One lock guards
 * the choice of main bundle, and a separate one in each bundle guards its tables.
 */
#include "Bundle.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>

#include "FileManager.h"
#include "Path.h"
#include "ProcessInfo.h"
#include "SystemLog.h"

namespace foundation {

namespace {

struct MainBundleState {
  std::mutex lock;
  Bundle* current = nullptr;
  // Every main bundle ever made stays alive, so a reference handed out before a reset never dangles.
  std::vector<std::unique_ptr<Bundle>> made;
};

MainBundleState& mainBundleState() {
  static MainBundleState state;
  return state;
}

std::string runningExecutablePath() {
  char path[PATH_MAX];
  // readlink adds no terminating null, so the string is built from the returned length. A failure
  // gives an empty path.
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  return std::string(path, static_cast<std::size_t>(length));
}

}  // namespace

Bundle& Bundle::main() {
  MainBundleState& state = mainBundleState();
  std::lock_guard guard(state.lock);
  if (!state.current) {
    auto override = ProcessInfo::environmentVariable("QUELLORA_BUNDLE");
    // An override set to an empty string counts as not set.
    std::string path = override && !override->empty() ? *override : bundlePathForExecutable(runningExecutablePath());
    state.made.push_back(std::make_unique<Bundle>(std::move(path)));
    // Points at the heap object, not into the vector, so later growth of `made` leaves it valid.
    state.current = state.made.back().get();
  }
  return *state.current;
}

void Bundle::resetMainForTesting() {
  MainBundleState& state = mainBundleState();
  std::lock_guard guard(state.lock);
  state.current = nullptr;
}

// /a/X.app/Contents/MacOS/X gives /a/X.app when its Info.plist exists, while /usr/bin/tool gives
// /usr/bin.
std::string Bundle::bundlePathForExecutable(const std::string& executablePath) {
  const std::string executableFolder = Path::deletingLastPathComponent(executablePath);
  const std::string contents = Path::deletingLastPathComponent(executableFolder);
  if (Path::lastPathComponent(executableFolder) == "MacOS" && Path::lastPathComponent(contents) == "Contents" &&
      FileManager::exists(Path::appendingPathComponent(contents, "Info.plist")))
    return Path::deletingLastPathComponent(contents);
  return executableFolder;
}

// Never fails: without a readable dictionary the bundle still serves paths and resources, with
// `_info` empty. A missing file is accepted silently, an unusable one is logged.
Bundle::Bundle(std::string path) : _path(std::move(path)) {
  const std::string infoPath = Path::appendingPathComponent(_path, "Contents/Info.plist");
  if (!FileManager::exists(infoPath)) return;
  std::string error;
  const auto bytes = FileManager::readFile(infoPath);
  auto info = bytes ? Value::fromPropertyList(*bytes, &error) : std::nullopt;
  if (info && info->isDictionary()) {
    _info = std::move(*info->dictionary());
  } else {
    NoticeLog("Cannot read the information property list %@: %@", infoPath,
             error.empty() ? std::string("not a dictionary") : error);
  }
}

const Value& Bundle::objectForInfoDictionaryKey(std::string_view key) const {
  // Static because the function returns a reference, which must outlive the call when the key is
  // absent.
  static const Value kNone;
  const auto entry = _info.find(std::string(key));
  return entry == _info.end() ? kNone : entry->second;
}

std::optional<std::string> Bundle::bundleIdentifier() const {
  const std::string* identifier = objectForInfoDictionaryKey("CFBundleIdentifier").string();
  if (!identifier) return std::nullopt;
  return *identifier;
}

std::string Bundle::resourcePath() const { return Path::appendingPathComponent(_path, "Contents/Resources"); }

std::optional<std::string> Bundle::pathForResource(std::string_view name, std::string_view type) const {
  if (name.empty()) return std::nullopt;
  const std::string fileName = type.empty() ? std::string(name) : Path::appendingPathExtension(name, type);
  std::string path = Path::appendingPathComponent(resourcePath(), fileName);
  if (!FileManager::exists(path)) return std::nullopt;
  return path;
}

std::optional<std::vector<std::string>> Bundle::contentsOfResourceFolder() const {
  return FileManager::contentsOfDirectory(resourcePath());
}

std::string Bundle::localizedString(std::string_view key, std::string_view table) const {
  std::vector<std::string> languages = ProcessInfo::preferredLanguages();
  for (const char* fallback : {"en", "Base"}) {
    // A fallback already among the preferred languages keeps its place: de alone becomes de, en,
    // Base, while en, de becomes en, de, Base.
    if (std::find(languages.begin(), languages.end(), fallback) == languages.end()) languages.emplace_back(fallback);
  }
  const std::string tableName(table);
  for (const std::string& language : languages) {
    // The search is per key, so a text absent from one language's table can still come from the
    // next.
    if (const std::string* text = stringTable(tableName, language).find(key)) return *text;
  }
  return std::string(key);
}

const StringTable& Bundle::stringTable(const std::string& table, const std::string& language) const {
  // Held through reading and parsing, so threads asking for the same table load it only once. The
  // returned reference stays valid after unlocking because slots are never removed or replaced
  // once filled.
  std::lock_guard guard(_tablesLock);
  // Creates a null slot on first request; null means not loaded yet, unlike an empty table.
  auto& slot = _tables[{table, language}];
  if (slot) return *slot;
  const std::string path =
      Path::appendingPathComponent(resourcePath(), language + ".lproj/" + Path::appendingPathExtension(table, "strings"));
  std::optional<StringTable> parsed;
  if (FileManager::exists(path)) {
    std::string error;
    const auto bytes = FileManager::readFile(path);
    if (bytes) parsed = StringTable::parse(*bytes, &error);
    if (!parsed) NoticeLog("Cannot read the string table %@: %@", path, error.empty() ? "unreadable" : error);
  }
  // Caching an empty table for a missing or malformed file prevents further disk access and
  // repeated messages. A file added later is therefore not noticed by this bundle object.
  slot = std::make_unique<const StringTable>(parsed ? std::move(*parsed) : StringTable());
  return *slot;
}

}  // namespace foundation
