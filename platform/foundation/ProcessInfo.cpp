/*
 * Answers questions about the process and its machine from the environment, system calls and small
 * system files. Nothing is cached, so each call asks its source again. The os-release and language
 * readers cut their text into pieces, clean each piece with the helpers at the top and have a
 * fallback for when nothing usable is left.
 */
#include "ProcessInfo.h"

#include <limits.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "FileManager.h"
#include "Path.h"

namespace foundation {

namespace {

// One os-release value: unquoted, or in double quotes (with \" \\ \$ \` escapes) or single quotes.
std::string unquoted(std::string_view value) {
  // Single quotes take the text between them literally, with no escapes. The size test keeps a
  // lone quote from counting as both the opening and the closing one.
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') return std::string(value.substr(1, value.size() - 2));
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
  value = value.substr(1, value.size() - 2);
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Skips the backslash and keeps the next byte, whatever it is; a backslash at the very end has
    // nothing to escape and stays.
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    text += value[i];
  }
  return text;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// "de_DE.UTF-8@euro" -> "de"; empty for the C locale.
std::string languageCode(std::string_view locale) {
  // Without any of the three marks the whole text is kept. "C.UTF-8" is cut to "C", so it counts
  // as the C locale too.
  locale = locale.substr(0, locale.find_first_of("_.@"));
  if (locale == "C" || locale == "POSIX") return {};
  return std::string(locale);
}

}  // namespace

int ProcessInfo::processIdentifier() { return static_cast<int>(::getpid()); }

std::optional<std::string> ProcessInfo::environmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

double ProcessInfo::systemUptime() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::optional<std::string> ProcessInfo::operatingSystemVersion() {
  if (auto version = operatingSystemVersion("/etc/os-release")) return version;
  return operatingSystemVersion("/usr/lib/os-release");
}

std::optional<std::string> ProcessInfo::operatingSystemVersion(const std::string& osReleasePath) {
  const auto text = FileManager::readTextFile(osReleasePath);
  if (!text) return std::nullopt;
  std::optional<std::string> versionId;
  std::optional<std::string> prettyName;
  std::string_view rest(*text);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = trimmed(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::size_t equals = line.find('=');
    if (line.empty() || line.front() == '#' || equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    std::string value = unquoted(line.substr(equals + 1));
    // An empty value counts as missing, so VERSION_ID="" leaves the choice to PRETTY_NAME. Of
    // repeated keys, the last one with a value wins.
    if (value.empty()) continue;
    if (key == "VERSION_ID") versionId = std::move(value);
    else if (key == "PRETTY_NAME") prettyName = std::move(value);
  }
  return versionId ? versionId : prettyName;
}

std::vector<std::string> ProcessInfo::preferredLanguages() {
  std::vector<std::string> locales;
  // A non-empty LANGUAGE shuts out the other variables, even if none of its entries gives a code.
  if (const char* list = std::getenv("LANGUAGE"); list && *list) {
    std::string_view rest(list);
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      locales.emplace_back(rest.substr(0, colon));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  } else {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      if (const char* value = std::getenv(name); value && *value) {
        locales.emplace_back(value);
        break;
      }
    }
  }
  std::vector<std::string> languages;
  for (const std::string& locale : locales) {
    std::string code = languageCode(locale);
    // "de_AT:de:en_US" gives "de", "de" and "en"; the repeat is dropped, so the first position
    // counts. Empty entries, as in "de::en", are dropped here too.
    if (!code.empty() && std::find(languages.begin(), languages.end(), code) == languages.end())
      languages.push_back(std::move(code));
  }
  if (languages.empty()) languages.push_back("en");
  return languages;
}

std::string ProcessInfo::hostName() {
  // The zeroed buffer is one byte longer than the call may fill, so the name is terminated even if
  // it is cut short.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

std::string ProcessInfo::processName() {
  char path[PATH_MAX];
  // readlink adds no terminator, so the length it returns has to bound the view below.
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return program_invocation_short_name;
  return Path::lastPathComponent(std::string_view(path, static_cast<std::size_t>(length)));
}

}  // namespace foundation
