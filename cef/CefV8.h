#pragma once
// Script values, contexts and native handlers on the render-host side. Extension code runs in every
// frame of every page; a "native function NAME();" declaration in it calls the extension's handler
// with the call's own arguments.

#include <cstdint>
#include <vector>

#include "cef/CefBase.h"
#include "cef/CefBrowser.h"

class CefV8Value;
using CefV8ValueList = std::vector<CefRefPtr<CefV8Value>>;

// A value handed from page script. Only the kinds a relayed call can carry have contents: strings,
// booleans and numbers; objects, arrays and functions arrive as their kind alone.
class CefV8Value : public CefBaseRefCounted {
 public:
  enum class Kind { Undefined, Null, Bool, Int, Double, String, Object, Array, Function };

  static CefRefPtr<CefV8Value> CreateUndefined();
  static CefRefPtr<CefV8Value> CreateNull();
  static CefRefPtr<CefV8Value> CreateBool(bool value);
  static CefRefPtr<CefV8Value> CreateInt(int32_t value);
  static CefRefPtr<CefV8Value> CreateDouble(double value);
  static CefRefPtr<CefV8Value> CreateString(const CefString& value);
  static CefRefPtr<CefV8Value> CreateOfKind(Kind kind);

  bool IsValid() const { return true; }
  bool IsUndefined() const { return _kind == Kind::Undefined; }
  bool IsNull() const { return _kind == Kind::Null; }
  bool IsBool() const { return _kind == Kind::Bool; }
  bool IsInt() const { return _kind == Kind::Int; }
  bool IsDouble() const { return _kind == Kind::Int || _kind == Kind::Double; }
  bool IsString() const { return _kind == Kind::String; }
  bool IsObject() const { return _kind == Kind::Object || _kind == Kind::Array || _kind == Kind::Function; }
  bool IsArray() const { return _kind == Kind::Array; }
  bool IsFunction() const { return _kind == Kind::Function; }

  bool GetBoolValue() const { return _kind == Kind::Bool && _number != 0; }
  int32_t GetIntValue() const { return IsDouble() ? static_cast<int32_t>(_number) : 0; }
  double GetDoubleValue() const { return IsDouble() ? _number : 0; }
  // The text of a string; empty for every other kind.
  CefString GetStringValue() const { return _kind == Kind::String ? _text : CefString(); }

 private:
  CefV8Value(Kind kind, double number, CefString text) : _kind(kind), _number(number), _text(std::move(text)) {}
  Kind _kind;
  double _number;
  CefString _text;
  IMPLEMENT_REFCOUNTING(CefV8Value);
};

class CefV8Handler : public virtual CefBaseRefCounted {
 public:
  // On the render thread for every call of a native function of the extension. True when handled;
  // the call returns `retval` (undefined when left empty: relayed calls never return a value).
  virtual bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                       CefRefPtr<CefV8Value>& retval, CefString& exception) = 0;
};

// The script context a handler runs in: its browser and its frame.
class CefV8Context : public CefBaseRefCounted {
 public:
  // The context of the call being handled; none outside a handler.
  static CefRefPtr<CefV8Context> GetCurrentContext();

  CefV8Context(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame)
      : _browser(std::move(browser)), _frame(std::move(frame)) {}
  bool IsValid() const { return _frame != nullptr; }
  CefRefPtr<CefBrowser> GetBrowser() const { return _browser; }
  CefRefPtr<CefFrame> GetFrame() const { return _frame; }

 private:
  CefRefPtr<CefBrowser> _browser;
  CefRefPtr<CefFrame> _frame;
  IMPLEMENT_REFCOUNTING(CefV8Context);
};

// Registers an extension in the render host; valid only inside OnWebKitInitialized. The code runs at
// global scope in every new document before the page's own script.
bool CefRegisterExtension(const CefString& extensionName, const CefString& javascriptCode,
                          CefRefPtr<CefV8Handler> handler);
