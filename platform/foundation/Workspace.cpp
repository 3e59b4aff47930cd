#include "Workspace.h"

#include <cctype>

#include "FileManager.h"
#include "Path.h"
#include "Process.h"
#include "ProcessInfo.h"
#include "SystemLog.h"

namespace foundation {

namespace {

constexpr const char* kDefaultOpener = "xdg-open";

// "scheme:" first (a letter, then letters, digits, "+", "-", "."), and no blanks or control
// characters anywhere.
bool isAbsoluteURL(std::string_view text) {
  const std::size_t colon = text.find(':');
  // The first two tests guard text[0]: text that is empty or has no colon returns before the index
  // is reached.
  if (colon == 0 || colon == std::string_view::npos || !std::isalpha(static_cast<unsigned char>(text[0])))
    return false;
  for (char c : text.substr(0, colon)) {
    const auto byte = static_cast<unsigned char>(c);
    if (!std::isalnum(byte) && c != '+' && c != '-' && c != '.') return false;
  }
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass, so raw UTF-8 after the scheme is accepted.
    if (byte <= 0x20 || byte == 0x7F) return false;
  }
  return true;
}

bool startOpener(const std::string& target) {
  const std::string opener = ProcessInfo::environmentVariable("QUELLORA_OPENER").value_or(kDefaultOpener);
  Process process(opener, {target});
  Error error;
  if (process.launch(&error)) return true;
  NoticeLog("Cannot open %@: %@", target, error.localizedDescription);
  return false;
}

}  // namespace

bool Workspace::openURL(const std::string& url) {
  if (!isAbsoluteURL(url)) {
    NoticeLog("Not opening \"%@\": not an absolute URL", url);
    return false;
  }
  return startOpener(url);
}

bool Workspace::revealFile(const std::string& path) {
  const std::string folder = Path::deletingLastPathComponent(path);
  if (path.empty() || path.front() != '/' || !FileManager::isDirectory(folder)) {
    NoticeLog("Not revealing \"%@\": no such folder", path);
    return false;
  }
  return startOpener(folder);
}

}  // namespace foundation
