/*
 * Relays page calls one way: Execute finds the calling frame through the current V8 context, packs
 * a message and sends it without waiting, so the page gets no return value.
 */
#include "subprocess/ScriptBridgeHandler.h"

#include <string>

namespace quellora {

bool ScriptBridgeHandler::Execute(const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList& arguments,
                                  CefRefPtr<CefV8Value>&, CefString&) {
  CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
  if (!context) return true;  // not inside a page call: nothing to relay
  CefRefPtr<CefBrowser> browser = context->GetBrowser();
  CefRefPtr<CefFrame> frame = context->GetFrame();
  if (!browser || !frame) return true;

  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(kPostMessageName);
  CefRefPtr<CefListValue> list = message->GetArgumentList();
  // Sent as text because a list integer holds 32 bits, too few for a 64-bit identifier.
  list->SetString(0, std::to_string(frame->GetIdentifier()));
  list->SetString(1, name);
  // Arguments start at slot 2, so log("hi") sends the frame, "log" and "hi".
  for (size_t i = 0; i < arguments.size(); ++i) {
    list->SetString(i + 2, arguments[i] ? arguments[i]->GetStringValue() : CefString());
  }
  browser->SendProcessMessage(PID_BROWSER, message);
  return true;
}

}  // namespace quellora
