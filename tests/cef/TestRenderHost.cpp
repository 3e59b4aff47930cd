// The render host the integration tests start: the page bridge as the helper program has it (the
// extension "quellora" with native log and post, relayed as "com.orvexa.post"), plus a report of
// how often OnWebKitInitialized ran, sent when a browser is created.

#include <string>

#include "cef/CefApp.h"
#include "cef/CefV8.h"

namespace {

// Each native declaration sits inside the function that uses it, so log(msg) there resolves to the
// local native function and not to the page-visible __quellora__.log.
const char kBridgeSource[] =
    "var __quellora__ = __quellora__ || {};(function() {   __quellora__.log = function(msg) {      native function "
    "log();      log(msg);   };   __quellora__.post = function(msg, val) {      native function post();      "
    "post(msg, val);   };})();";

// Forwards both native functions to the browser process as one kind of message, told apart by the
// function name in the list.
class BridgeHandler : public CefV8Handler {
 public:
  bool Execute(const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList& arguments, CefRefPtr<CefV8Value>&,
               CefString&) override {
    CefRefPtr<CefBrowser> browser = CefV8Context::GetCurrentContext()->GetBrowser();
    CefRefPtr<CefFrame> frame = CefV8Context::GetCurrentContext()->GetFrame();
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("com.orvexa.post");
    CefRefPtr<CefListValue> list = message->GetArgumentList();
    list->SetString(0, std::to_string(frame->GetIdentifier()));
    list->SetString(1, name);
    // Slots 0 and 1 hold the frame and function name, so page arguments start at 2. Values are
    // sent through GetStringValue, which gives an empty string for a non-string: post("playback",
    // 1) in frame 42 becomes "42", "post", "playback", "".
    for (size_t i = 0; i < arguments.size(); ++i) list->SetString(i + 2, arguments[i]->GetStringValue());
    browser->SendProcessMessage(PID_BROWSER, message);
    return true;
  }
  IMPLEMENT_REFCOUNTING(BridgeHandler);
};

// Reports lifecycle events as "test." messages, since the tests run in another process and can
// observe this one only through what it sends.
class TestHelperApp : public CefApp, public CefRenderProcessHandler {
 public:
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
  void OnWebKitInitialized() override {
    ++_webKitInitialized;
    // Registration has to happen in this callback; the host refuses extensions registered once
    // browsers are being created.
    CefRegisterExtension("quellora", kBridgeSource, new BridgeHandler());
  }
  void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("test.browserCreated");
    // Sent as text; a value of "1" tells the test that initialization ran exactly once before this
    // browser appeared.
    message->GetArgumentList()->SetString(0, std::to_string(_webKitInitialized));
    browser->SendProcessMessage(PID_BROWSER, message);
  }
  void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context>) override {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("test.contextCreated");
    message->GetArgumentList()->SetString(0, std::to_string(frame->GetIdentifier()));
    message->GetArgumentList()->SetString(1, frame->IsMain() ? "main" : "child");
    browser->SendProcessMessage(PID_BROWSER, message);
  }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId, CefRefPtr<CefProcessMessage> message) override {
    // An echo, so the tests can see messages reach the render host and come back.
    CefRefPtr<CefProcessMessage> echo = CefProcessMessage::Create("test.echo:" + message->GetName());
    // Only the first argument is echoed, and the name gains a prefix: "ping" comes back as
    // "test.echo:ping".
    echo->GetArgumentList()->SetString(0, message->GetArgumentList()->GetString(0));
    browser->SendProcessMessage(PID_BROWSER, echo);
    return true;
  }

 private:
  int _webKitInitialized = 0;
  IMPLEMENT_REFCOUNTING(TestHelperApp);
};

}  // namespace

int main(int argc, char** argv) {
  CefRefPtr<CefApp> app(new TestHelperApp());
  int code = CefExecuteProcess(CefMainArgs(argc, argv), app, nullptr);
  // A negative code means the process was not started as a render host. This program has nothing
  // else to do, so that becomes exit status 1.
  return code < 0 ? 1 : code;
}
