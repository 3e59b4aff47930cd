#pragma once
// The script the layer adds to every new document of every frame, ahead of the page's own: it
// takes the DevTools binding out of the page's reach, defines each registered extension's native
// functions as relays through that binding, runs the extensions at global scope, and reports the
// main frame's title and icons and the page's context-menu requests.

#include <string>
#include <vector>

namespace cef {

struct ExtensionSource {
  std::string name;
  std::string code;
};

// What the binding's payloads carry, as "k" of the JSON object.
inline constexpr const char* kPayloadCall = "call";
inline constexpr const char* kPayloadTitle = "title";
inline constexpr const char* kPayloadIcons = "icons";
inline constexpr const char* kPayloadContextMenu = "contextmenu";

// The global through which the page's native functions relay their calls.
std::string relayName(const std::string& bindingName);
// Makes the bootstrap watch the frame's current document: Chromium replaces a window's initial
// blank document without running the new-document scripts again.
std::string watchDocumentScript(const std::string& bindingName);

// `code` with each "native function NAME();" replaced by a function NAME that hands its arguments
// to `relayName` as (extension, NAME, arguments).
std::string translateNativeDeclarations(const std::string& code, const std::string& extension,
                                        const std::string& relayName);

// `code` guarded to run only in a document whose page (the top frame) is at `host`, on the same
// lines as `code`, so that its errors keep their line numbers.
std::string documentScriptForHost(const std::string& code, const std::string& host);

// The bootstrap first, then one script per extension, so that a broken extension breaks only
// itself; the relay is a read-only property of the global object, which later scripts see.
std::vector<std::string> pageScripts(const std::string& bindingName, const std::vector<ExtensionSource>& extensions);

}  // namespace cef
