#pragma once
// The render host: the program the layer starts to run the application's render-process handler
// and its extensions' native handlers. Its render thread is the thread that runs run(); the
// browser process's calls arrive over the socket pair (see RenderProtocol.h).

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "cef/CefApp.h"
#include "cef/CefV8.h"
#include "cef/FramedChannel.h"

namespace cef {

class RenderBrowser;

class RenderHost {
 public:
  RenderHost(CefRefPtr<CefApp> application, int channelFd);
  ~RenderHost();

  // Registers the extensions, reports ready and serves the browser process until it goes away.
  // Returns the exit code.
  int run();

  // The host running on this thread, if any.
  static RenderHost* current();
  bool registerExtension(const CefString& name, const CefString& code, CefRefPtr<CefV8Handler> handler);
  CefRefPtr<CefV8Context> currentContext() const { return _currentContext; }
  void send(const nlohmann::json& message);

 private:
  void receive(const std::string& text);
  void dispatch(const nlohmann::json& message);
  void call(const nlohmann::json& message);
  CefRefPtr<RenderBrowser> browser(int identifier);

  asio::io_context _context;
  std::shared_ptr<FramedChannel> _channel;
  CefRefPtr<CefApp> _application;
  CefRefPtr<CefRenderProcessHandler> _handler;
  struct Extension {
    std::string name;
    std::string code;
    CefRefPtr<CefV8Handler> handler;
  };
  std::vector<Extension> _extensions;
  bool _registering = false;
  std::map<int, CefRefPtr<RenderBrowser>> _browsers;
  CefRefPtr<CefV8Context> _currentContext;
};

}  // namespace cef
