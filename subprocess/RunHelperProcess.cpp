/*
 * Hands CefExecuteProcess a reference-counted HelperApp and returns its result; the null third
 * argument is Windows sandbox data.
 */
#include "subprocess/RunHelperProcess.h"

#include "cef/CefApp.h"
#include "subprocess/HelperApp.h"

namespace quellora {

int RunHelperProcess(int argc, char** argv) {
  CefMainArgs args(argc, argv);
  CefRefPtr<HelperApp> application(new HelperApp());
  return CefExecuteProcess(args, application.get(), nullptr);
}

}  // namespace quellora
