#include "cef/RenderHost.h"

#include <signal.h>

#include "cef/Log.h"
#include "cef/RenderProtocol.h"

namespace cef {

using nlohmann::json;

namespace {
// Set for the duration of run(). On any other thread it is null, and there registration fails,
// frame operations are dropped and there is no current context.
thread_local RenderHost* currentHost = nullptr;
}

// The render host's view of a frame: what the browser process told it with the call.
class RenderFrame : public CefFrame {
 public:
  RenderFrame(CefRefPtr<CefBrowser> browser, int browserId, int64_t identifier, std::string url, bool isMain)
      : _browser(std::move(browser)), _browserId(browserId), _identifier(identifier), _url(std::move(url)),
        _isMain(isMain) {}

  // Nothing here tracks the end of a frame, so the object counts as valid for as long as someone
  // holds it.
  bool IsValid() override { return true; }
  void LoadURL(const CefString& url) override { relay({{"op", "load"}, {"url", url}}); }
  void LoadString(const CefString& html, const CefString& url) override {
    relay({{"op", "loadString"}, {"html", html}, {"url", url}});
  }
  void ExecuteJavaScript(const CefString& code, const CefString&, int) override {
    relay({{"op", "execute"}, {"code", code}});
  }
  bool IsMain() override { return _isMain; }
  // The address as it was in the message that created this object; it is not updated afterwards.
  CefString GetURL() override { return _url; }
  int64_t GetIdentifier() override { return _identifier; }
  CefRefPtr<CefBrowser> GetBrowser() override { return _browser; }

 private:
  // Adds the fields that say which frame the operation is for, so callers supply only "op" and its
  // operands. Without a host on this thread the operation is dropped silently.
  void relay(json message) {
    if (RenderHost* host = RenderHost::current()) {
      message["t"] = "frame";
      message["browser"] = _browserId;
      message["frame"] = _identifier;
      host->send(message);
    }
  }

  // A strong reference, while the browser's frame map refers back to this frame. The cycle lasts
  // until RenderBrowser::forgetFrames breaks it.
  CefRefPtr<CefBrowser> _browser;
  int _browserId;
  int64_t _identifier;
  std::string _url;
  bool _isMain;
  IMPLEMENT_REFCOUNTING(RenderFrame);
};

// The render host's view of a browser: its identifier, and messages to the browser process.
class RenderBrowser : public CefBrowser {
 public:
  RenderBrowser(int identifier, bool isPopup) : _identifier(identifier), _isPopup(isPopup) {}

  CefRefPtr<CefBrowserHost> GetHost() override { return nullptr; }  // hosts live in the browser process
  bool CanGoBack() override { return false; }
  void GoBack() override {}
  bool CanGoForward() override { return false; }
  void GoForward() override {}
  void Reload() override {}
  int GetIdentifier() override { return _identifier; }
  // Compares identifiers rather than pointers, because a "browserCreated" message can put a new
  // object in place of one made earlier for the same browser.
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that && that->GetIdentifier() == _identifier; }
  bool IsPopup() override { return _isPopup; }
  CefRefPtr<CefFrame> GetMainFrame() override { return _mainFrame; }
  CefRefPtr<CefFrame> GetFrame(int64_t identifier) override {
    auto it = _frames.find(identifier);
    return it == _frames.end() ? nullptr : it->second;
  }
  // Messages can go only to the browser process. Each argument is read as a string, so the list
  // travels as a flat array of strings. True means the message was given to the channel, not that
  // it was handled.
  bool SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) override {
    RenderHost* host = RenderHost::current();
    if (target != PID_BROWSER || !message || !host) return false;
    json args = json::array();
    CefRefPtr<CefListValue> list = message->GetArgumentList();
    for (size_t i = 0; i < list->GetSize(); ++i) args.push_back(list->GetString(i));
    host->send({{"t", "message"}, {"browser", _identifier}, {"name", message->GetName()}, {"args", args}});
    return true;
  }

  // The frame a call came from, kept up to date with what the call said of it.
  CefRefPtr<CefFrame> frame(const json& info) {
    int64_t identifier = info.value("id", int64_t{0});
    bool isMain = info.value("main", false);
    // Every call makes a new object and replaces the map's entry for that identifier. A handler
    // that kept an earlier frame still holds the old object with its old address.
    CefRefPtr<CefFrame> frame(new RenderFrame(this, _identifier, identifier, info.value("url", ""), isMain));
    _frames[identifier] = frame;
    if (isMain) _mainFrame = frame;
    return frame;
  }
  // Must run before a browser is let go: each frame holds its browser, so neither would be freed
  // otherwise.
  void forgetFrames() {
    _frames.clear();
    _mainFrame = nullptr;
  }

 private:
  int _identifier;
  bool _isPopup;
  std::map<int64_t, CefRefPtr<CefFrame>> _frames;
  CefRefPtr<CefFrame> _mainFrame;
  IMPLEMENT_REFCOUNTING(RenderBrowser);
};

namespace {

// Decodes the {t, v} form that the bootstrap's `encode` writes. Objects, arrays and functions
// arrive as a bare kind without contents, and an unknown or missing tag becomes undefined.
CefRefPtr<CefV8Value> valueFromJson(const json& encoded) {
  std::string type = encoded.is_object() ? encoded.value("t", "") : "";
  // Null when "v" is absent, so the branches below fall back to false, an empty string or 0
  // instead of throwing.
  const json& value = encoded.is_object() && encoded.contains("v") ? encoded["v"] : json();
  if (type == "null") return CefV8Value::CreateNull();
  if (type == "bool") return CefV8Value::CreateBool(value.is_boolean() && value.get<bool>());
  if (type == "string") return CefV8Value::CreateString(value.is_string() ? value.get<std::string>() : "");
  if (type == "number") {
    double number = value.is_number() ? value.get<double>() : 0;
    // Both the value and its JSON form must be integral: 3 becomes an int, while 2.5 and 3.0
    // become doubles.
    bool integral = number == static_cast<double>(static_cast<int32_t>(number)) && value.is_number_integer();
    return integral ? CefV8Value::CreateInt(static_cast<int32_t>(number)) : CefV8Value::CreateDouble(number);
  }
  if (type == "object") return CefV8Value::CreateOfKind(CefV8Value::Kind::Object);
  if (type == "array") return CefV8Value::CreateOfKind(CefV8Value::Kind::Array);
  if (type == "function") return CefV8Value::CreateOfKind(CefV8Value::Kind::Function);
  return CefV8Value::CreateUndefined();
}

}  // namespace

RenderHost::RenderHost(CefRefPtr<CefApp> application, int channelFd)
    : _channel(FramedChannel::create(_context, channelFd, channelFd)), _application(std::move(application)) {
  if (_application) _handler = _application->GetRenderProcessHandler();
}

RenderHost::~RenderHost() {
  if (currentHost == this) currentHost = nullptr;
}

RenderHost* RenderHost::current() { return currentHost; }

// SIGPIPE is ignored so that writing to a channel whose other end has closed gives an error
// instead of killing the process. Blocks until the loop is stopped, then tears down and returns 0.
int RenderHost::run() {
  ::signal(SIGPIPE, SIG_IGN);
  // Must come before the handler calls, since CefRegisterExtension finds the host through this
  // pointer.
  currentHost = this;
  if (_handler) {
    _handler->OnRenderThreadCreated(CefListValue::Create());
    // Registration is open only during OnWebKitInitialized, because the list is sent once, below,
    // and a later addition would never be announced.
    _registering = true;
    _handler->OnWebKitInitialized();
    _registering = false;
  }
  json extensions = json::array();
  // The code goes out as registered, with its native declarations still in place; call() searches
  // the same text.
  for (const auto& extension : _extensions) extensions.push_back({{"name", extension.name}, {"code", extension.code}});
  // The second callback stops the loop, which lets run() go on to its teardown.
  _channel->start([this](std::string text) { receive(text); }, [this] { _context.stop(); });
  send({{"t", "ready"}, {"extensions", extensions}});
  _context.run();
  for (auto& [identifier, browser] : _browsers) browser->forgetFrames();  // frames hold their browser
  _browsers.clear();
  _currentContext = nullptr;
  currentHost = nullptr;
  return 0;
}

// Refuses an empty name, a name already taken and any call outside the registration window. The
// first registration of a name wins, so call() can match at most one extension.
bool RenderHost::registerExtension(const CefString& name, const CefString& code, CefRefPtr<CefV8Handler> handler) {
  if (!_registering || name.empty()) return false;
  for (const auto& extension : _extensions) {
    if (extension.name == name) return false;
  }
  _extensions.push_back({name, code, std::move(handler)});
  return true;
}

void RenderHost::send(const json& message) {
  // Invalid UTF-8 in text from the application is replaced; the default error handling would throw
  // here.
  _channel->send(message.dump(-1, ' ', false, json::error_handler_t::replace));
}

// Creates the browser on demand, so a message that names one not announced yet still gets an
// object. Such a browser is taken not to be a popup until "browserCreated" replaces it.
CefRefPtr<RenderBrowser> RenderHost::browser(int identifier) {
  auto it = _browsers.find(identifier);
  if (it != _browsers.end()) return it->second;
  CefRefPtr<RenderBrowser> browser(new RenderBrowser(identifier, false));
  _browsers[identifier] = browser;
  return browser;
}

void RenderHost::receive(const std::string& text) {
  // With exceptions turned off, a parse failure gives a discarded value, which is not an object
  // and so is caught by the check below.
  json message = json::parse(text, nullptr, false);
  if (!message.is_object() || !message.contains("t") || !message["t"].is_string()) {
    logLine("render host: skipped a message that is not a JSON object with a kind");
    return;
  }
  // The JSON library reports a field of the wrong type by throwing; such a message is skipped.
  try {
    dispatch(message);
  } catch (const json::exception& error) {
    logLine(std::string("render host: skipped a malformed message: ") + error.what());
  }
}

void RenderHost::dispatch(const json& message) {
  std::string kind = message["t"];
  int identifier = message.value("browser", 0);
  if (kind == "browserCreated") {
    CefRefPtr<RenderBrowser> created(new RenderBrowser(identifier, message.value("popup", false)));
    _browsers[identifier] = created;
    if (_handler) _handler->OnBrowserCreated(created.get());
  } else if (kind == "browserDestroyed") {
    auto it = _browsers.find(identifier);
    if (it == _browsers.end()) return;
    // Keeps the browser alive after it leaves the map, for the handler call that follows.
    CefRefPtr<RenderBrowser> destroyed = it->second;
    _browsers.erase(it);
    if (_handler) _handler->OnBrowserDestroyed(destroyed.get());
    // Comes after the handler, so that OnBrowserDestroyed can still look up the browser's frames.
    destroyed->forgetFrames();
  } else if (kind == "contextCreated" || kind == "contextReleased") {
    if (!_handler) return;
    CefRefPtr<RenderBrowser> owner = browser(identifier);
    CefRefPtr<CefFrame> frame = owner->frame(message.value("frame", json::object()));
    // A new object for each message: the context passed on release is not the one passed on
    // creation, so a handler cannot match them by pointer.
    CefRefPtr<CefV8Context> context(new CefV8Context(owner.get(), frame));
    if (kind == "contextCreated") {
      _handler->OnContextCreated(owner.get(), frame, context);
    } else {
      _handler->OnContextReleased(owner.get(), frame, context);
    }
  } else if (kind == "call") {
    call(message);
  } else if (kind == "message") {
    CefRefPtr<CefProcessMessage> processMessage = CefProcessMessage::Create(message.value("name", ""));
    size_t index = 0;
    for (const auto& argument : message.value("args", json::array())) {
      // An argument that is not a string becomes an empty one instead of being skipped, so later
      // arguments keep their positions.
      processMessage->GetArgumentList()->SetString(index++, argument.is_string() ? argument.get<std::string>() : "");
    }
    if (_handler) _handler->OnProcessMessageReceived(browser(identifier).get(), PID_BROWSER, processMessage);
  }
}

// Runs one native function call from a page. An unknown extension, one without a handler or an
// undeclared function is dropped without a log line.
void RenderHost::call(const json& message) {
  std::string extensionName = message.value("extension", "");
  std::string function = message.value("function", "");
  const Extension* extension = nullptr;
  for (const auto& candidate : _extensions) {
    // The pointer stays good while the handler runs: registration is closed by then, so the vector
    // cannot grow and move its elements.
    if (candidate.name == extensionName) extension = &candidate;
  }
  // Only the native functions an extension declared reach its handler.
  if (!extension || !extension->handler || function.empty() ||
      extension->code.find("native function " + function + "(") == std::string::npos) {
    return;
  }
  const json& args = message.contains("args") ? message["args"] : json();
  if (!args.is_array()) {
    logLine("render host: skipped a call without an argument list");
    return;
  }
  CefRefPtr<RenderBrowser> caller = browser(message.value("browser", 0));
  CefRefPtr<CefFrame> frame = caller->frame(message.value("frame", json::object()));
  CefV8ValueList arguments;
  for (const auto& argument : args) arguments.push_back(valueFromJson(argument));
  CefRefPtr<CefV8Value> retval;
  CefString exception;
  // Current only around Execute, so CefV8Context::GetCurrentContext returns null in the other
  // callbacks.
  _currentContext = new CefV8Context(caller.get(), frame);
  // The return value and exception are not sent anywhere; in the page, the relay has the native
  // function return undefined without waiting for this call.
  extension->handler->Execute(function, CefV8Value::CreateUndefined(), arguments, retval, exception);
  _currentContext = nullptr;
}

}  // namespace cef

// The render-host side of the API: what the application's render-process code calls.

CefRefPtr<CefV8Context> CefV8Context::GetCurrentContext() {
  cef::RenderHost* host = cef::RenderHost::current();
  return host ? host->currentContext() : nullptr;
}

bool CefRegisterExtension(const CefString& extensionName, const CefString& javascriptCode,
                          CefRefPtr<CefV8Handler> handler) {
  cef::RenderHost* host = cef::RenderHost::current();
  return host && host->registerExtension(extensionName, javascriptCode, std::move(handler));
}

// Returns -1 at once when the switch is not among the arguments, which tells the caller to carry
// on as an ordinary process. With the switch it blocks in run() and returns its result.
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void*) {
  bool isRenderHost = false;
  for (int i = 1; i < args.argc && args.argv; ++i) {
    if (args.argv[i] && std::string(args.argv[i]) == cef::kRenderHostSwitch) isRenderHost = true;
  }
  if (!isRenderHost) return -1;
  cef::RenderHost host(std::move(application), cef::kRenderHostChannelFd);
  return host.run();
}
