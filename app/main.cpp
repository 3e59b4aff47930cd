// Quellora: the application.

#include <memory>
#include <string>
#include <vector>

#include "app/AppController.h"
#include "app/ApplicationExtensions.h"
#include "app/CefApplicationMain.h"
#include "app/FlashPluginSearch.h"
#include "app/Logging.h"
#include "app/ZVApplicationSupport.h"
#include "appkit/ApplicationInstance.h"
#include "audio/Transmitter.h"

namespace {

// Beside the log file: the instance that holds it owns the per-user folder's files.
std::string instanceLockPath() {
  const auto folder = quellora::ZVApplicationSupport::path();
  return folder ? *folder + "/" + quellora::bundleName() + ".lock" : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  // A later start of this user's application hands over to the running one before it opens any
  // file of its own, the log above all.
  const std::unique_ptr<appkit::ApplicationInstance> instance = appkit::ApplicationInstance::claim(instanceLockPath());
  if (!instance) return 0;
  quellora::OpenLogFile();
  const std::vector<std::string> extraSwitches = {quellora::FlashPluginSearch().chooseSwitch(),
                                                  "--force-renderer-accessibility"};
  quellora::TransmitterInstall();
  quellora::AppController::registerClass();
  int status = quellora::CefApplicationMain(argc, argv, extraSwitches);
  quellora::TransmitterUninstall();
  return status;
}
