#pragma once
// Process-wide entry points of the browser layer and the application objects both programs hand
// to it.

#include <string>
#include <vector>

#include "cef/CefBase.h"
#include "cef/CefBrowser.h"
#include "cef/CefProcessMessage.h"

class CefV8Context;

struct CefMainArgs {
  CefMainArgs() = default;
  CefMainArgs(int count, char** values) : argc(count), argv(values) {}
  int argc = 0;
  char** argv = nullptr;
};

struct CefSettings {
  size_t size = sizeof(CefSettings);
  // Chromium's profile folder; a fresh temporary one (removed at shutdown) when empty.
  CefString cache_path;
  // The product part of the user agent ("Chrome/156.0.8078.159"); empty: Chromium's own.
  CefString product_version;
  // The render-host program; the bundle's helper ("Quellora Helper") when empty.
  CefString browser_subprocess_path;
  bool single_process = false;
  bool no_sandbox = false;
  bool multi_threaded_message_loop = false;
  // When set, the program's own switches are not passed on to Chromium.
  bool command_line_args_disabled = false;
  CefString log_file;
  CefString locale;
  CefString user_agent;
  CefString resources_dir_path;
};

// Chromium's command line as the layer is about to start it.
class CefCommandLine : public CefBaseRefCounted {
 public:
  static CefRefPtr<CefCommandLine> Create() { return CefRefPtr<CefCommandLine>(new CefCommandLine()); }

  bool HasSwitch(const CefString& name) const;
  // The value after "--name="; empty when the switch has none or is absent.
  CefString GetSwitchValue(const CefString& name) const;
  void AppendSwitch(const CefString& name);
  void AppendSwitchWithValue(const CefString& name, const CefString& value);
  void AppendArgument(const CefString& argument);
  const std::vector<std::string>& GetArgv() const { return _argv; }

 private:
  CefCommandLine() = default;
  std::vector<std::string> _argv;
  IMPLEMENT_REFCOUNTING(CefCommandLine);
};

class CefBrowserProcessHandler : public virtual CefBaseRefCounted {
 public:
  // On the UI thread once Chromium is ready for browsers.
  virtual void OnContextInitialized() {}
};

// Runs in the render host, on its render thread.
class CefRenderProcessHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnRenderThreadCreated(CefRefPtr<CefListValue> /*extraInfo*/) {}
  // Once per render host, before any page script runs: the place to register extensions.
  virtual void OnWebKitInitialized() {}
  virtual void OnBrowserCreated(CefRefPtr<CefBrowser>) {}
  virtual void OnBrowserDestroyed(CefRefPtr<CefBrowser>) {}
  virtual void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context>) {}
  virtual void OnContextReleased(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context>) {}
  virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefProcessId /*sourceProcess*/,
                                        CefRefPtr<CefProcessMessage>) {
    return false;
  }
};

class CefApp : public virtual CefBaseRefCounted {
 public:
  // `processType` is empty for the browser process. Switches added here reach Chromium.
  virtual void OnBeforeCommandLineProcessing(const CefString& /*processType*/, CefRefPtr<CefCommandLine>) {}
  virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
  virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() { return nullptr; }
};

// Starts Chromium and the render host. False (with one log line saying why) when either fails.
bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                   void* windowsSandboxInfo);
// The version of the Chromium that CefInitialize starts ("156.0.8078.159"), asked of that program;
// empty when there is none or it does not tell within a few seconds.
std::string CefChromiumVersion();
// Closes every browser and ends every process the layer started before it returns.
void CefShutdown();
// Runs the main run loop until CefQuitMessageLoop.
void CefRunMessageLoop();
void CefQuitMessageLoop();
// In a program the layer started as its render host: runs the render host to its end and returns
// its exit code. Elsewhere returns -1 at once.
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* windowsSandboxInfo);
