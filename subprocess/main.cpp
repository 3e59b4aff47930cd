// Quellora Helper: the program the browser starts for its child processes.

#include "audio/Transmitter.h"
#include "foundation/RunLoop.h"
#include "subprocess/RunHelperProcess.h"

int main(int argc, char** argv) {
  // The child-process entry keeps this thread for itself, and the capture's delayed stop
  // announcement needs a served main queue.
  foundation::RunLoop::serveMainQueueOnPrivateThread();
  quellora::TransmitterInstall();
  int status = quellora::RunHelperProcess(argc, argv);
  quellora::TransmitterUninstall();
  return status;
}
