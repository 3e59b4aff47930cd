#include "cef/CefProcessMessage.h"

CefRefPtr<CefListValue> CefListValue::Create() { return CefRefPtr<CefListValue>(new CefListValue()); }

bool CefListValue::SetSize(size_t size) {
  _entries.resize(size);
  return true;
}

bool CefListValue::SetString(size_t index, const CefString& value) {
  if (index >= _entries.size()) _entries.resize(index + 1);
  _entries[index] = value;
  return true;
}

CefString CefListValue::GetString(size_t index) const {
  return index < _entries.size() ? _entries[index] : CefString();
}

CefProcessMessage::CefProcessMessage(CefString name) : _name(std::move(name)), _arguments(CefListValue::Create()) {}

CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name) {
  return CefRefPtr<CefProcessMessage>(new CefProcessMessage(name));
}
