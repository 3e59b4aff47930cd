#pragma once
// The native side of the page's `__quellora__.log` and `__quellora__.post`: every call becomes
// the browser process message "com.orvexa.post" (frame identifier, function name, then each
// argument's string value; non-strings are empty).

#include "cef/CefV8.h"

namespace quellora {

class ScriptBridgeHandler : public CefV8Handler {
 public:
  static constexpr const char* kExtensionName = "quellora";
  static constexpr const char* kExtensionSource =
      "var __quellora__ = __quellora__ || {};(function() {   __quellora__.log = function(msg) {      native function "
      "log();      log(msg);   };   __quellora__.post = function(msg, val) {      native function post();      "
      "post(msg, val);   };})();";
  static constexpr const char* kPostMessageName = "com.orvexa.post";

  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override;

 private:
  IMPLEMENT_REFCOUNTING(ScriptBridgeHandler);
};

}  // namespace quellora
