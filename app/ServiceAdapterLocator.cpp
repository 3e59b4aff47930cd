#include "app/ServiceAdapterLocator.h"

#include <glib.h>

#include <algorithm>

#include "app/ZVApplicationSupport.h"
#include "app/ZVExtensions.h"
#include "app/ZVWebFrame.h"
#include "foundation/Bundle.h"
#include "foundation/FileManager.h"
#include "foundation/Format.h"
#include "foundation/Path.h"
#include "foundation/StringReading.h"

namespace quellora {
namespace {

using foundation::Path;

constexpr const char* kWrapperFormat =
    "var Quellora = Quellora || new function (Host) {  %@  try { %@ }  catch (e) { Host.log(e.toString()); }  "
    "_prepareForUse();}(__quellora__);";

// The key without every character that is not a letter, a combining mark or a digit.
std::string compactKey(const std::string& key) {
  if (!g_utf8_validate(key.data(), static_cast<gssize>(key.size()), nullptr)) return key;
  std::string compact;
  for (const char* p = key.c_str(); *p; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (g_unichar_isalpha(c) || g_unichar_ismark(c) || g_unichar_isdigit(c)) {
      compact.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    }
  }
  return compact;
}

// Records a syntax error of the next script (the wrapped adapter) and names the adapter for the
// prefix's messages. %@: the adapter's file as a JavaScript string.
constexpr const char* kSyntaxWatchFormat =
    "(function () {"
    " var record = {name: %@, syntaxError: null};"
    " var listener = function (event) {"
    "  if (event.error instanceof SyntaxError) record.syntaxError = {line: event.lineno, message: String(event.error.message)};"
    " };"
    " addEventListener('error', listener, true);"
    " record.stop = function () { removeEventListener('error', listener, true); };"
    " Object.defineProperty(globalThis, '__quelloraAdapter', {value: record, configurable: true});"
    "})();";

// Runs after the wrapped adapter: when it did not parse, says where (%@: the number of lines before
// the adapter's first) and runs the prefix without it (the second script, appended).
constexpr const char* kSyntaxReportFormat =
    "(function () {"
    " var record = globalThis.__quelloraAdapter;"
    " if (record) record.stop();"
    " if (typeof Quellora !== 'undefined' || !record || window !== window.top) return;"
    // Run late (through the debugger), a script that does not parse raises no error event.
    " var error = record.syntaxError;"
    " var line = error ? error.line - %@ : 0;"
    " __quellora__.log('Adapter ' + record.name + (line > 0 ? ' line ' + line : '') +"
    "   (error ? ': SyntaxError: ' + error.message : ': it did not run') + '; the page goes on without it');"
    "})();\n";

std::string javaScriptString(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      default: quoted += c;
    }
  }
  return quoted + "\"";
}

// Single quotes, backslashes and line breaks would end the call's string literal early.
std::string quotedArgument(const std::string& text) {
  std::string quoted;
  for (const char c : text) {
    switch (c) {
      case '\'': quoted += "\\'"; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      default: quoted += c;
    }
  }
  return quoted;
}

}  // namespace

ServiceAdapterLocator::ServiceAdapterLocator() {
  _indexScriptsInFolder("System");
  _indexScriptsInFolder("User");
  const auto prefixPath = foundation::Bundle::main().pathForResource("__prefix", "js");
  // Without a prefix the adapter runs alone in the wrapper.
  if (prefixPath) _prefixScript = foundation::FileManager::readTextFile(*prefixPath).value_or("");
}

void ServiceAdapterLocator::_indexScriptsInFolder(const std::string& folderName) {
  const auto names = ZVApplicationSupport::filesInFolder(folderName);
  if (!names) return;
  const auto folder = ZVApplicationSupport::path();
  if (!folder) return;
  for (const std::string& name : *names) {
    if (foundation::hasPrefix(name, "_") || Path::pathExtension(name) != "js") continue;
    const foundation::Url address =
        foundation::Url::fileUrl(Path::appendingPathComponent(Path::appendingPathComponent(*folder, folderName), name));
    const std::string baseKey = Path::deletingPathExtension(name);
    _index.insert_or_assign(baseKey, address);
    const std::string compact = compactKey(baseKey);
    if (compact != baseKey) _index.insert_or_assign(compact, address);
  }
}

std::optional<foundation::Url> ServiceAdapterLocator::_scriptURLforHost(const std::optional<std::string>& host) const {
  if (!host) return std::nullopt;
  // Of several keys found in one host, the longest (then the first in text order) is chosen, so
  // the choice never depends on the map's order.
  const std::pair<const std::string, foundation::Url>* chosen = nullptr;
  for (const auto& entry : _index) {
    if (!contains(*host, entry.first)) continue;
    if (!chosen || entry.first.size() > chosen->first.size() ||
        (entry.first.size() == chosen->first.size() && entry.first < chosen->first)) {
      chosen = &entry;
    }
  }
  if (!chosen) return std::nullopt;
  return chosen->second;
}

std::string ServiceAdapterLocator::scriptForHost(const std::optional<std::string>& host) const {
  std::string adapter;
  if (const auto address = _scriptURLforHost(host)) {
    adapter = foundation::FileManager::readTextFile(address->filePath().value_or("")).value_or("");
  }
  return foundation::format(kWrapperFormat, _prefixScript, adapter);
}

std::vector<std::string> ServiceAdapterLocator::documentScripts() const {
  if (!_adapterScript) return {};
  const auto linesBefore = static_cast<long long>(std::count(_prefixScript.begin(), _prefixScript.end(), '\n'));
  return {foundation::format(kSyntaxWatchFormat, javaScriptString(_adapterPath)), *_adapterScript,
          foundation::format(kSyntaxReportFormat, std::to_string(linesBefore)) +
              foundation::format(kWrapperFormat, _prefixScript, "")};
}

void ServiceAdapterLocator::prepareAdapterForFrame(const ZVWebFrame& mainFrame) {
  std::optional<std::string> host;
  if (const auto url = mainFrame.URL(); url && !url->host().empty()) host = foundation::lowercaseString(url->host());
  if (host == _currentHost) return;
  _currentHost = host;
  _adapterScript = scriptForHost(host);
  const auto address = _scriptURLforHost(host);
  _adapterPath = address ? address->filePath().value_or("") : "";
}

void ServiceAdapterLocator::runAdapterScriptInFrame(ZVWebFrame& frame) const {
  if (!_adapterScript) return;
  // The main frame's documents, and with them every frame of the page, start with the adapter;
  // a child frame already has it then, and running it again changes nothing.
  if (frame.isMainFrame()) {
    frame.executeJavaScriptInNewDocuments(documentScripts());
  } else {
    frame.executeJavaScript(*_adapterScript);
  }
}

void ServiceAdapterLocator::callAdapterFunctionArgumentFrame(const std::string& function,
                                                             const std::optional<std::string>& argument,
                                                             ZVWebFrame& frame) const {
  frame.executeJavaScript(foundation::format("Quellora.%@('%@');", function, quotedArgument(argument.value_or(""))));
}

}  // namespace quellora
