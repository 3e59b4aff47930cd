#pragma once
// Messages between the render host and the browser process: a name and a list of strings.

#include <cstddef>
#include <vector>

#include "cef/CefBase.h"

enum CefProcessId { PID_BROWSER, PID_RENDERER };

class CefListValue : public CefBaseRefCounted {
 public:
  static CefRefPtr<CefListValue> Create();

  size_t GetSize() const { return _entries.size(); }
  // Grows with empty strings or drops the entries past `size`.
  bool SetSize(size_t size);
  // Grows the list as needed, as CEF's list does.
  bool SetString(size_t index, const CefString& value);
  // The entry's text; empty for an index past the end.
  CefString GetString(size_t index) const;

 private:
  CefListValue() = default;
  std::vector<CefString> _entries;
  IMPLEMENT_REFCOUNTING(CefListValue);
};

class CefProcessMessage : public CefBaseRefCounted {
 public:
  static CefRefPtr<CefProcessMessage> Create(const CefString& name);

  CefString GetName() const { return _name; }
  CefRefPtr<CefListValue> GetArgumentList() const { return _arguments; }

 private:
  explicit CefProcessMessage(CefString name);
  CefString _name;
  CefRefPtr<CefListValue> _arguments;
  IMPLEMENT_REFCOUNTING(CefProcessMessage);
};
