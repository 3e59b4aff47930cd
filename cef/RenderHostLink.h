#pragma once
// The browser process's side of the render host: starts the program, waits for the extensions it
// registered, and carries messages both ways. UI thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cef/ChildProcess.h"
#include "cef/FramedChannel.h"
#include "cef/PageScript.h"

namespace cef {

class RenderHostLink {
 public:
  using MessageHandler = std::function<void(const nlohmann::json& message)>;

  // Starts `executable` as the render host and runs the main loop until it reports ready (or
  // `timeout`). False with `error` set when it did not.
  bool start(const std::string& executable, MessageHandler onMessage, std::chrono::milliseconds timeout,
             std::string& error);
  void stop();
  bool isRunning() const { return _channel && _channel->isOpen(); }

  const std::vector<ExtensionSource>& extensions() const { return _extensions; }
  void send(const nlohmann::json& message);

 private:
  void receive(const std::string& text);
  void dispatch(const nlohmann::json& message);

  ChildProcess _process;
  std::shared_ptr<FramedChannel> _channel;
  MessageHandler _onMessage;
  std::vector<ExtensionSource> _extensions;
  bool _ready = false;
};

// The render host inside the application bundle: "<bundle>/Contents/Frameworks/Quellora
// Helper.app/Contents/MacOS/Quellora Helper", found from the running program's path.
std::string bundledRenderHostPath();

}  // namespace cef
