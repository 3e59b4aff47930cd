#pragma once
// A fresh folder for one test, standing in for the user's home: HOME, the XDG folders (data,
// configuration, cache, runtime) and TMPDIR point into it while the object lives (and are put back
// afterwards), so no test, nor a peer it starts, reads or writes a real user's files.

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace foundation::testing {

class ScopedEnvironment {
 public:
  ~ScopedEnvironment() {
    for (const auto& [name, value] : _saved) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    if (_saved.count(name)) return;
    const char* value = ::getenv(name.c_str());
    _saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> _saved;
};

class TemporaryHome {
 public:
  TemporaryHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quellora-test-XXXXXX").string();
    _path = ::mkdtemp(pattern.data());
    std::filesystem::create_directories(_path + "/tmp");
    _environment.set("HOME", _path);
    _environment.set("XDG_DATA_HOME", _path + "/data");
    _environment.set("XDG_CONFIG_HOME", _path + "/config");
    _environment.set("XDG_CACHE_HOME", _path + "/cache");
    _environment.set("XDG_RUNTIME_DIR", _path);  // made 0700 by mkdtemp, as a runtime folder must be
    _environment.set("TMPDIR", _path + "/tmp");
  }
  ~TemporaryHome() {
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
  }
  TemporaryHome(const TemporaryHome&) = delete;
  TemporaryHome& operator=(const TemporaryHome&) = delete;

  const std::string& path() const { return _path; }
  std::string operator/(const std::string& relative) const { return _path + "/" + relative; }
  ScopedEnvironment& environment() { return _environment; }

 private:
  std::string _path;
  ScopedEnvironment _environment;
};

}  // namespace foundation::testing
