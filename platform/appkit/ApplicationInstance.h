#pragma once
// One running instance of the application per user, as the platform's launcher keeps it. The
// first start holds a lock file; a later start finds it held, asks the running instance to reopen
// (as a click on its Dock icon would: `Application::reopen`) and is told to end before it has opened
// any file of its own. The request travels as a distributed notification naming the lock file, so
// only the instance holding that lock answers it.

#include <memory>
#include <string>

#include "foundation/NotificationCenter.h"

namespace appkit {

class ApplicationInstance {
 public:
  // Takes the lock at `lockPath` for this process (the file is made when missing, never emptied).
  // None when another process holds it: that one has been asked to reopen, and this start ends.
  // When the lock cannot be taken for another reason (no folder, no such facility) the process
  // runs as an instance of its own.
  static std::unique_ptr<ApplicationInstance> claim(const std::string& lockPath);
  // Lets the lock go and stops answering.
  ~ApplicationInstance();
  ApplicationInstance(const ApplicationInstance&) = delete;
  ApplicationInstance& operator=(const ApplicationInstance&) = delete;

  static inline const std::string kReopenNotification = "ApplicationInstanceReopen";

 private:
  ApplicationInstance(std::string lockPath, int fd);
  // Once launching has finished: a later start's request reopens the application on the main queue.
  void answerLaterStarts();

  std::string _lockPath;
  int _fd;
  foundation::ObserverToken _launchObserver = 0;
  foundation::ObserverToken _reopenObserver = 0;
};

}  // namespace appkit
