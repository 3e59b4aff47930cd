#include "cef/CefV8.h"

CefRefPtr<CefV8Value> CefV8Value::CreateUndefined() { return new CefV8Value(Kind::Undefined, 0, {}); }
CefRefPtr<CefV8Value> CefV8Value::CreateNull() { return new CefV8Value(Kind::Null, 0, {}); }
CefRefPtr<CefV8Value> CefV8Value::CreateBool(bool value) { return new CefV8Value(Kind::Bool, value ? 1 : 0, {}); }
CefRefPtr<CefV8Value> CefV8Value::CreateInt(int32_t value) { return new CefV8Value(Kind::Int, value, {}); }
CefRefPtr<CefV8Value> CefV8Value::CreateDouble(double value) { return new CefV8Value(Kind::Double, value, {}); }
CefRefPtr<CefV8Value> CefV8Value::CreateString(const CefString& value) {
  return new CefV8Value(Kind::String, 0, value);
}
CefRefPtr<CefV8Value> CefV8Value::CreateOfKind(Kind kind) { return new CefV8Value(kind, 0, {}); }
