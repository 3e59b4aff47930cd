#pragma once
// The user's settings: a property-list dictionary in $XDG_CONFIG_HOME/<bundle identifier>.plist
// ("Quellora" when the main bundle has no identifier), loaded once and rewritten whole, through
// FileManager::writeAtomically, on every change. Registered defaults answer for keys that hold
// nothing and are never written. A file that cannot be read as a dictionary is reported once and
// read as empty; it stays untouched until the next write, which first moves it aside to
// "<file>.corrupt" so its content is not lost.
//
// Thread-safe. Observers run synchronously on the writer's thread, after the change is made and
// outside the lock, so a handler may read or write the defaults itself.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Value.h"

namespace foundation {

class UserDefaults {
 public:
  using ObserverToken = std::uint64_t;
  // Receives the key's value after the change (the registered default, or none, once removed).
  using Observer = std::function<void(const Value& newValue)>;

  static std::shared_ptr<UserDefaults> standardUserDefaults();
  // Drops the shared instance; the next standardUserDefaults() reads the file again, as after a
  // restart. Holders of the old instance keep a working but separate object.
  static void resetStandardUserDefaults();
  // The file standardUserDefaults() uses.
  static std::optional<std::string> standardFilePath();

  // Settings kept in the property list at `filePath`.
  explicit UserDefaults(std::string filePath);

  // Merged into the registered defaults (later registrations win).
  void registerDefaults(const Dictionary& defaults);

  // The stored value, else the registered default, else none.
  Value objectForKey(std::string_view key) const;
  // Strings as they are; numbers as their decimal text.
  std::optional<std::string> stringForKey(std::string_view key) const;
  // Numbers are true when not zero; strings follow the flag rule ("YES", "true", "1" are true).
  bool boolForKey(std::string_view key) const;
  std::int64_t integerForKey(std::string_view key) const;
  float floatForKey(std::string_view key) const;
  double doubleForKey(std::string_view key) const;
  std::optional<Dictionary> dictionaryForKey(std::string_view key) const;
  std::optional<Array> arrayForKey(std::string_view key) const;
  // The URL's text, when the key holds a string.
  std::optional<std::string> urlForKey(std::string_view key) const;

  // A none value removes the key.
  void setObject(const Value& value, std::string_view key);
  void setBool(bool value, std::string_view key);
  void setInteger(std::int64_t value, std::string_view key);
  void setDouble(double value, std::string_view key);
  void setURL(const std::string& urlText, std::string_view key);
  void removeObject(std::string_view key);

  ObserverToken addObserver(std::string key, Observer observer);
  // Writes that start after this returns no longer call the observer (one already calling it on
  // another thread may still finish).
  void removeObserver(ObserverToken token);

 private:
  struct Registration {
    ObserverToken token;
    std::string key;
    std::shared_ptr<Observer> observer;
  };

  // Under _lock.
  void loadIfNeeded() const;
  bool save();
  const Value& effectiveValue(std::string_view key) const;

  const std::string _filePath;
  mutable std::mutex _lock;
  mutable bool _loaded = false;
  mutable bool _fileCorrupt = false;
  mutable Dictionary _stored;
  Dictionary _registered;
  std::vector<Registration> _observers;
  ObserverToken _nextToken = 1;
};

}  // namespace foundation
