// Quellora: the application.

#include <string>
#include <vector>

#include "app/CefApplicationMain.h"
#include "app/FlashPluginSearch.h"
#include "app/Logging.h"
#include "app/AppController.h"
#include "audio/Transmitter.h"

// Opens the log file before the other steps and puts the whole run between TransmitterInstall and
// TransmitterUninstall. The uninstall waits until CefApplicationMain has returned, and that call's
// status becomes the exit code.
int main(int argc, char** argv) {
  quellora::OpenLogFile();
  const std::vector<std::string> extraSwitches = {quellora::FlashPluginSearch().chooseSwitch(),
                                                  "--force-renderer-accessibility"};
  quellora::TransmitterInstall();
  quellora::AppController::registerClass();
  int status = quellora::CefApplicationMain(argc, argv, extraSwitches);
  quellora::TransmitterUninstall();
  return status;
}
