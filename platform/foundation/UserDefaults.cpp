/*
 * Keeps settings in memory as two dictionaries, stored values over registered defaults, and writes
 * the stored one to a property-list file on each change. Nothing is read from disk until the first
 * lookup or change, when loadIfNeeded() runs under _lock. Lookups go through effectiveValue() and
 * return copies. Changes go through setObject(), which loads, edits, saves and picks the observers
 * in one locked stretch and then calls them unlocked. A separate lock guards the shared instance.
 */
#include "UserDefaults.h"

#include <algorithm>
#include <cstdio>

#include "Bundle.h"
#include "FileManager.h"
#include "Path.h"
#include "SystemLog.h"

namespace foundation {

namespace {

constexpr const char* kFallbackName = "Quellora";

struct StandardState {
  std::mutex lock;
  std::shared_ptr<UserDefaults> instance;
};

StandardState& standardState() {
  static StandardState state;
  return state;
}

}  // namespace

std::shared_ptr<UserDefaults> UserDefaults::standardUserDefaults() {
  StandardState& state = standardState();
  std::lock_guard guard(state.lock);
  if (!state.instance) {
    // Without a configuration folder the settings still work for this run; writes then fail and
    // are reported.
    state.instance = std::make_shared<UserDefaults>(standardFilePath().value_or(std::string()));
  }
  return state.instance;
}

void UserDefaults::resetStandardUserDefaults() {
  StandardState& state = standardState();
  std::lock_guard guard(state.lock);
  state.instance.reset();
}

std::optional<std::string> UserDefaults::standardFilePath() {
  const auto folder = FileManager::configurationDirectory();
  if (!folder) return std::nullopt;
  std::string name = Bundle::main().bundleIdentifier().value_or(kFallbackName);
  // The identifier names a file in the folder, never a path elsewhere.
  if (name.empty() || name.find('/') != std::string::npos || name.front() == '.') name = kFallbackName;
  // "com.example.app" gives com.example.app.plist, while "..", "a/b" and an empty identifier all
  // give the fallback name.
  return Path::appendingPathComponent(*folder, Path::appendingPathExtension(name, "plist"));
}

UserDefaults::UserDefaults(std::string filePath) : _filePath(std::move(filePath)) {}

void UserDefaults::registerDefaults(const Dictionary& defaults) {
  std::lock_guard guard(_lock);
  // Works key by key: a dictionary registered under an existing key replaces the old one whole.
  // Nothing is saved and no observer is called.
  for (const auto& [key, value] : defaults) _registered.insert_or_assign(key, value);
}

void UserDefaults::loadIfNeeded() const {
  if (_loaded) return;
  // Set first, so a missing or unreadable file is not tried again by this instance.
  _loaded = true;
  if (_filePath.empty() || !FileManager::exists(_filePath)) return;
  Error readError;
  std::string parseError;
  const auto bytes = FileManager::readFile(_filePath, &readError);
  auto contents = bytes ? Value::fromPropertyList(*bytes, &parseError) : std::nullopt;
  if (contents && contents->isDictionary()) {
    _stored = std::move(*contents->dictionary());
    return;
  }
  // Reached only when the file exists but gave no dictionary; save() uses the flag to move it
  // aside.
  _fileCorrupt = true;
  const std::string reason = !bytes ? readError.localizedDescription
                             : contents ? std::string("not a dictionary")
                                        : parseError;
  NoticeLog("User defaults file %@ cannot be read (%@); using no stored settings", _filePath, reason);
}

// Call under _lock with the file already loaded, since _stored is written whole. A failure is
// logged and returned, but the change stays in memory.
bool UserDefaults::save() {
  if (_filePath.empty()) {
    NoticeLog("User defaults cannot be saved: no configuration folder");
    return false;
  }
  if (_fileCorrupt) {
    const std::string asidePath = _filePath + ".corrupt";
    if (std::rename(_filePath.c_str(), asidePath.c_str()) == 0)
      NoticeLog("User defaults file %@ replaced; its old content is kept in %@", _filePath, asidePath);
    _fileCorrupt = false;
  }
  std::string error;
  // One value without a property-list form, such as none inside an array, makes the whole
  // conversion fail.
  const auto bytes = Value(_stored).toPropertyList(Value::PropertyListFormat::Xml, &error);
  Error writeError;
  if (!bytes) {
    NoticeLog("User defaults cannot be saved: %@", error);
    return false;
  }
  FileManager::createDirectory(Path::deletingLastPathComponent(_filePath));
  if (!FileManager::writeAtomically(_filePath, *bytes, &writeError)) {
    NoticeLog("User defaults cannot be saved: %@", writeError.localizedDescription);
    return false;
  }
  return true;
}

// The reference points into one of the dictionaries or at kNone, so it holds only while _lock is
// held and nothing is changed; objectForKey() copies it before its guard ends.
const Value& UserDefaults::effectiveValue(std::string_view key) const {
  static const Value kNone;
  loadIfNeeded();
  const std::string name(key);
  if (auto stored = _stored.find(name); stored != _stored.end()) return stored->second;
  if (auto registered = _registered.find(name); registered != _registered.end()) return registered->second;
  return kNone;
}

Value UserDefaults::objectForKey(std::string_view key) const {
  std::lock_guard guard(_lock);
  return effectiveValue(key);
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
  return objectForKey(key).stringValue();
}

bool UserDefaults::boolForKey(std::string_view key) const { return objectForKey(key).boolValue(); }

std::int64_t UserDefaults::integerForKey(std::string_view key) const { return objectForKey(key).integerValue(); }

float UserDefaults::floatForKey(std::string_view key) const { return objectForKey(key).floatValue(); }

double UserDefaults::doubleForKey(std::string_view key) const { return objectForKey(key).doubleValue(); }

std::optional<Dictionary> UserDefaults::dictionaryForKey(std::string_view key) const {
  const Value value = objectForKey(key);
  if (!value.isDictionary()) return std::nullopt;
  return *value.dictionary();
}

std::optional<Array> UserDefaults::arrayForKey(std::string_view key) const {
  const Value value = objectForKey(key);
  if (!value.isArray()) return std::nullopt;
  return *value.array();
}

std::optional<std::string> UserDefaults::urlForKey(std::string_view key) const {
  const Value value = objectForKey(key);
  if (!value.isString()) return std::nullopt;
  return *value.string();
}

void UserDefaults::setObject(const Value& value, std::string_view key) {
  Value newValue;
  std::vector<Registration> toNotify;
  {
    std::lock_guard guard(_lock);
    // Without loading first, save() would replace the file with this one key alone.
    loadIfNeeded();
    if (value.isNone()) {
      _stored.erase(std::string(key));
    } else {
      _stored.insert_or_assign(std::string(key), value);
    }
    save();
    newValue = effectiveValue(key);
    // The copied registrations share ownership of each callable, so it stays alive even if it is
    // removed during the calls. Observers are told even when the value is unchanged or could not
    // be saved.
    for (const Registration& registration : _observers) {
      if (registration.key == key) toNotify.push_back(registration);
    }
  }
  for (const Registration& registration : toNotify) {
    {
      // Checked again before each call, because an earlier observer in this loop or another thread
      // may have removed this one. The guard ends before the call; if held, it would deadlock an
      // observer that reads a setting.
      std::lock_guard guard(_lock);
      const bool stillRegistered = std::any_of(_observers.begin(), _observers.end(), [&](const Registration& r) {
        return r.token == registration.token;
      });
      if (!stillRegistered) continue;
    }
    (*registration.observer)(newValue);
  }
}

void UserDefaults::setBool(bool value, std::string_view key) { setObject(Value(value), key); }

void UserDefaults::setInteger(std::int64_t value, std::string_view key) {
  setObject(Value(static_cast<long long>(value)), key);
}

void UserDefaults::setDouble(double value, std::string_view key) { setObject(Value(value), key); }

void UserDefaults::setURL(const std::string& urlText, std::string_view key) { setObject(Value(urlText), key); }

void UserDefaults::removeObject(std::string_view key) { setObject(Value(), key); }

UserDefaults::ObserverToken UserDefaults::addObserver(std::string key, Observer observer) {
  std::lock_guard guard(_lock);
  // Tokens count up from 1 and are not reused, so an old token cannot remove a newer observer.
  const ObserverToken token = _nextToken++;
  _observers.push_back({token, std::move(key), std::make_shared<Observer>(std::move(observer))});
  return token;
}

void UserDefaults::removeObserver(ObserverToken token) {
  std::lock_guard guard(_lock);
  std::erase_if(_observers, [token](const Registration& registration) { return registration.token == token; });
}

}  // namespace foundation
