#include "cef/CefV8.h"

#include "cef/CefApp.h"
#include "cef/RenderHost.h"
#include "cef/RenderProtocol.h"

CefRefPtr<CefV8Value> CefV8Value::CreateUndefined() { return new CefV8Value(Kind::Undefined, 0, {}); }
CefRefPtr<CefV8Value> CefV8Value::CreateNull() { return new CefV8Value(Kind::Null, 0, {}); }
CefRefPtr<CefV8Value> CefV8Value::CreateBool(bool value) { return new CefV8Value(Kind::Bool, value ? 1 : 0, {}); }
CefRefPtr<CefV8Value> CefV8Value::CreateInt(int32_t value) { return new CefV8Value(Kind::Int, value, {}); }
CefRefPtr<CefV8Value> CefV8Value::CreateDouble(double value) { return new CefV8Value(Kind::Double, value, {}); }
CefRefPtr<CefV8Value> CefV8Value::CreateString(const CefString& value) {
  return new CefV8Value(Kind::String, 0, value);
}
CefRefPtr<CefV8Value> CefV8Value::CreateOfKind(Kind kind) { return new CefV8Value(kind, 0, {}); }

CefRefPtr<CefV8Context> CefV8Context::GetCurrentContext() {
  cef::RenderHost* host = cef::RenderHost::current();
  return host ? host->currentContext() : nullptr;
}

bool CefRegisterExtension(const CefString& extensionName, const CefString& javascriptCode,
                          CefRefPtr<CefV8Handler> handler) {
  cef::RenderHost* host = cef::RenderHost::current();
  return host && host->registerExtension(extensionName, javascriptCode, std::move(handler));
}

int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void*) {
  bool isRenderHost = false;
  for (int i = 1; i < args.argc && args.argv; ++i) {
    if (args.argv[i] && std::string(args.argv[i]) == cef::kRenderHostSwitch) isRenderHost = true;
  }
  if (!isRenderHost) return -1;
  cef::RenderHost host(std::move(application), cef::kRenderHostChannelFd);
  return host.run();
}
