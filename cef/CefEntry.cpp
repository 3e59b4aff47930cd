// The process-wide entry points of the browser side.

#include <chrono>

#include "cef/BrowserProcess.h"
#include "cef/CefApp.h"
#include "cef/ChromiumLaunch.h"
#include "cef/ChromiumVersion.h"
#include "foundation/RunLoop.h"

bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application, void*) {
  return cef::BrowserProcess::initialize(args, settings, std::move(application));
}

std::string CefChromiumVersion() {
  std::string error;
  const auto executable = cef::locateChromium(error);
  return executable ? cef::chromiumVersion(*executable, std::chrono::seconds(5)) : std::string();
}

void CefShutdown() { cef::BrowserProcess::shutdown(); }

void CefRunMessageLoop() { foundation::RunLoop::main().run(); }

void CefQuitMessageLoop() { foundation::RunLoop::main().stop(); }

bool CefBrowserHost::CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const CefString& url,
                                   const CefBrowserSettings&, void*) {
  cef::BrowserProcess* process = cef::BrowserProcess::shared();
  return process && process->createBrowser(std::move(client), url, windowInfo.parent_view);
}

bool CefCommandLine::HasSwitch(const CefString& name) const {
  const std::string bare = "--" + name;
  for (const auto& argument : _argv) {
    if (argument == bare || argument.rfind(bare + "=", 0) == 0) return true;
  }
  return false;
}

CefString CefCommandLine::GetSwitchValue(const CefString& name) const {
  const std::string prefix = "--" + name + "=";
  for (const auto& argument : _argv) {
    if (argument.rfind(prefix, 0) == 0) return argument.substr(prefix.size());
  }
  return {};
}

void CefCommandLine::AppendSwitch(const CefString& name) { _argv.push_back("--" + name); }

void CefCommandLine::AppendSwitchWithValue(const CefString& name, const CefString& value) {
  _argv.push_back("--" + name + "=" + value);
}

void CefCommandLine::AppendArgument(const CefString& argument) { _argv.push_back(argument); }
