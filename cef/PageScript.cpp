#include "cef/PageScript.h"

#include <regex>

#include <nlohmann/json.hpp>

namespace cef {

namespace {

std::string jsString(const std::string& text) { return nlohmann::json(text).dump(); }

// Runs in every frame before any page script. `binding` is deleted from the global object at once,
// so page script can reach it only through the functions defined here.
constexpr const char* kBootstrap = R"JS(const __RELAY__ = (() => {
  const binding = globalThis[__BINDING__];
  try { delete globalThis[__BINDING__]; } catch (e) {}
  const stringify = JSON.stringify;
  const send = (message) => { try { binding(stringify(message)); } catch (e) {} };
  const encode = (value) => {
    if (value === undefined) return {t: "undefined"};
    if (value === null) return {t: "null"};
    switch (typeof value) {
      case "string": return {t: "string", v: value};
      case "boolean": return {t: "bool", v: value};
      case "number": return Number.isFinite(value) ? {t: "number", v: value} : {t: "number", v: 0};
      case "function": return {t: "function"};
      default: return {t: Array.isArray(value) ? "array" : "object"};
    }
  };
  if (window === window.top) {
    let title = null;
    let icons = null;
    const report = () => {
      const nowTitle = document.title;
      if (nowTitle !== title) {
        title = nowTitle;
        if (nowTitle) send({k: "title", v: nowTitle});
      }
      const list = Array.from(document.querySelectorAll('link[rel~="icon" i]'), (link) => link.href).filter(Boolean);
      const joined = list.join("\n");
      if (joined !== icons) {
        icons = joined;
        if (list.length) send({k: "icons", v: list});
      }
    };
    new MutationObserver(report).observe(document, {subtree: true, childList: true, characterData: true,
                                                    attributes: true, attributeFilter: ["href", "rel"]});
    document.addEventListener("DOMContentLoaded", report);
  }
  addEventListener("contextmenu", (event) => {
    if (!event.isTrusted) return;
    const target = event.target;
    const link = target && target.closest ? target.closest("a[href]") : null;
    const editable = !!(target && (target.isContentEditable || /^(INPUT|TEXTAREA)$/.test(target.nodeName)));
    send({k: "contextmenu", x: event.clientX, y: event.clientY, link: link ? link.href : "", editable,
          selection: String(getSelection() || ""), sub: window !== window.top});
  }, true);
  return (extension, name, args) => send({k: "call", e: extension, f: name, a: Array.prototype.map.call(args, encode)});
})();
)JS";

std::string replaceAll(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

}  // namespace

std::string translateNativeDeclarations(const std::string& code, const std::string& extension,
                                        const std::string& relayName) {
  static const std::regex kDeclaration(R"(native\s+function\s+([A-Za-z_$][A-Za-z0-9_$]*)\s*\(\s*\)\s*;)");
  std::string translated;
  auto last = code.cbegin();
  for (std::sregex_iterator it(code.begin(), code.end(), kDeclaration), end; it != end; ++it) {
    const std::smatch& match = *it;
    translated.append(last, match[0].first);
    std::string name = match[1].str();
    translated += "function " + name + "() { return " + relayName + "(" + jsString(extension) + ", " +
                  jsString(name) + ", arguments); }";
    last = match[0].second;
  }
  translated.append(last, code.cend());
  return translated;
}

std::vector<std::string> pageScripts(const std::string& bindingName, const std::vector<ExtensionSource>& extensions) {
  std::string relayName = bindingName + "_relay";
  std::vector<std::string> scripts = {
      replaceAll(replaceAll(kBootstrap, "__RELAY__", relayName), "__BINDING__", jsString(bindingName))};
  for (const auto& extension : extensions) {
    scripts.push_back(translateNativeDeclarations(extension.code, extension.name, relayName));
  }
  return scripts;
}

}  // namespace cef
