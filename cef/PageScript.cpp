/*
 * Builds the JavaScript that goes into documents, as plain strings; nothing here runs or sends it.
 * The bootstrap defines a relay function on the global object, and extension code is rewritten so
 * that its native functions call that relay. The relay's name is derived from the binding's in one
 * function, which ties together the bootstrap, the rewritten extensions and the later request to
 * watch a replaced document. Names and hosts coming from outside are embedded as quoted literals.
 */
#include "cef/PageScript.h"

#include <regex>

#include <nlohmann/json.hpp>

namespace cef {

namespace {

// A JSON string is also a valid JavaScript literal, so quotes, backslashes and newlines in `text`
// cannot end the literal early. The dump throws if `text` is not valid UTF-8.
std::string jsString(const std::string& text) { return nlohmann::json(text).dump(); }

// Runs in every frame before any page script. `binding` is deleted from the global object at once,
// so page script can reach it only through the functions defined here.
// Runs in every new document before any page script. The first run in a global takes the binding
// off the global object, so page script reaches it only through the functions defined here; a
// window whose global outlives its first document (the initial blank one) runs it again, and then
// only the new document is watched.
constexpr const char* kBootstrap = R"JS((() => {
  const existing = Object.getOwnPropertyDescriptor(globalThis, __RELAY_NAME__);
  if (existing) {
    existing.value(null, "document");
    return;
  }
  // The binding may come after the first run (a window's initial document) or again with a later
  // document; whenever it is on the global object, take it off.
  let binding = null;
  const take = () => {
    const found = globalThis[__BINDING__];
    if (typeof found !== "function") return;
    binding = found;
    try { delete globalThis[__BINDING__]; } catch (e) {}
  };
  take();
  const stringify = JSON.stringify;
  const send = (message) => {
    if (!binding) take();
    try { binding(stringify(message)); } catch (e) {}
  };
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
  // A window's global can outlive its document (a popup's initial blank one is replaced in place),
  // so each document is picked up when it is parsed, from the window.
  let watched = null;
  const watchDocument = () => {
    if (window !== window.top || watched === document) return;
    const doc = watched = document;
    let title = null;
    let icons = null;
    const report = () => {
      const nowTitle = doc.title;
      if (nowTitle !== title) {
        title = nowTitle;
        if (nowTitle) send({k: "title", v: nowTitle});
      }
      const list = Array.from(doc.querySelectorAll('link[rel~="icon" i]'), (link) => link.href).filter(Boolean);
      const joined = list.join("\n");
      if (joined !== icons) {
        icons = joined;
        if (list.length) send({k: "icons", v: list});
      }
    };
    new MutationObserver(report).observe(doc, {subtree: true, childList: true, characterData: true,
                                               attributes: true, attributeFilter: ["href", "rel"]});
    report();
  };
  addEventListener("DOMContentLoaded", watchDocument, true);
  addEventListener("contextmenu", (event) => {
    if (!event.isTrusted) return;
    const target = event.target;
    const link = target && target.closest ? target.closest("a[href]") : null;
    const editable = !!(target && (target.isContentEditable || /^(INPUT|TEXTAREA)$/.test(target.nodeName)));
    send({k: "contextmenu", x: event.clientX, y: event.clientY, link: link ? link.href : "", editable,
          selection: String(getSelection() || ""), sub: window !== window.top});
  }, true);
  const relay = (extension, name, args) => {
    if (extension === null) {
      if (name === "document") {
        take();
        watchDocument();
      }
      return undefined;
    }
    send({k: "call", e: extension, f: name, a: Array.prototype.map.call(args, encode)});
    return undefined;
  };
  Object.defineProperty(globalThis, __RELAY_NAME__, {value: relay});
  watchDocument();
})();
)JS";

// The search resumes after the inserted text, so a replacement that contains `what` is not
// expanded again. `what` must not be empty: an empty match is found at every position and the loop
// would not end.
std::string replaceAll(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

}  // namespace

// Copies the text between matches unchanged and rewrites only the matches. With extension "app"
// and relay "b_relay", "native function ping();" becomes function ping() { return b_relay("app",
// "ping", arguments); }.
std::string translateNativeDeclarations(const std::string& code, const std::string& extension,
                                        const std::string& relayName) {
  // Only declarations with an empty parameter list and a closing semicolon match; anything else
  // stays in the code as written. The expression is static, so it is compiled once.
  static const std::regex kDeclaration(R"(native\s+function\s+([A-Za-z_$][A-Za-z0-9_$]*)\s*\(\s*\)\s*;)");
  std::string translated;
  auto last = code.cbegin();
  for (std::sregex_iterator it(code.begin(), code.end(), kDeclaration), end; it != end; ++it) {
    const std::smatch& match = *it;
    translated.append(last, match[0].first);
    std::string name = match[1].str();
    // The relay is written as a bare identifier, not a quoted string, so the binding name it
    // derives from must be usable as a JavaScript identifier. It is looked up when the function is
    // called, not when it is defined.
    translated += "function " + name + "() { return " + relayName + "(" + jsString(extension) + ", " +
                  jsString(name) + ", arguments); }";
    last = match[0].second;
  }
  // Adds what follows the last match, or the whole of `code` when nothing matched.
  translated.append(last, code.cend());
  return translated;
}

// The last of the ancestor origins is the top frame's; a top frame has none and uses its own
// address. An origin that does not parse as a URL, such as "null", throws and counts as no match.
// The newline before the closing brace keeps a line comment at the end of `code` from swallowing
// the brace.
std::string documentScriptForHost(const std::string& code, const std::string& host) {
  // A child frame may not read its top frame's address, but it knows the top frame's origin.
  return "if ((() => { try { const o = location.ancestorOrigins;"
         " return new URL(o && o.length ? o[o.length - 1] : location.href).hostname === " +
         jsString(host) + "; } catch (e) { return false; } })()) {" + code + "\n}";
}

std::string relayName(const std::string& bindingName) { return bindingName + "_relay"; }

// The typeof test makes this do nothing in a global where the bootstrap has not run. The null in
// place of an extension name is how the relay tells this request from an extension's call.
std::string watchDocumentScript(const std::string& bindingName) {
  std::string relay = "globalThis[" + jsString(relayName(bindingName)) + "]";
  return "typeof " + relay + " === \"function\" && " + relay + "(null, \"document\");";
}

std::vector<std::string> pageScripts(const std::string& bindingName, const std::vector<ExtensionSource>& extensions) {
  const std::string relay = relayName(bindingName);
  // The replacements bring their own quotes, which is why the markers stand unquoted in the
  // bootstrap.
  std::vector<std::string> scripts = {
      replaceAll(replaceAll(kBootstrap, "__RELAY_NAME__", jsString(relay)), "__BINDING__", jsString(bindingName))};
  for (const auto& extension : extensions) {
    scripts.push_back(translateNativeDeclarations(extension.code, extension.name, relay));
  }
  return scripts;
}

}  // namespace cef
