/*
 * Keeps one running copy per lock file through a non-blocking exclusive flock, held for as long as
 * the object keeps its descriptor open. A start that finds the lock held posts a distributed
 * notification carrying the lock path and gets null. The holder listens for that notification once
 * launching has finished and then reopens the application. Without a lock the object still exists
 * but registers no observers.
 */
#include "ApplicationInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Application.h"
#include "foundation/DistributedNotificationCenter.h"
#include "foundation/SystemLog.h"

namespace appkit {

std::unique_ptr<ApplicationInstance> ApplicationInstance::claim(const std::string& lockPath) {
  const int fd = lockPath.empty() ? -1 : ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // errno is read before close, which may overwrite it. Only EWOULDBLOCK means the lock is held
    // elsewhere; after other failures the process runs on without a lock.
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    if (held) {
      foundation::DistributedNotificationCenter::defaultCenter().post(kReopenNotification, lockPath);
      foundation::NoticeLog("Already running for this user: the running instance shows its window");
      return nullptr;
    }
    return std::unique_ptr<ApplicationInstance>(new ApplicationInstance(lockPath, -1));
  }
  return std::unique_ptr<ApplicationInstance>(new ApplicationInstance(lockPath, fd));
}

ApplicationInstance::ApplicationInstance(std::string lockPath, int fd) : _lockPath(std::move(lockPath)), _fd(fd) {
  if (_fd < 0) return;
  // Before launching has finished there is nothing to reopen: the window shows at launch anyway.
  _launchObserver = foundation::NotificationCenter::defaultCenter().addObserver(
      kApplicationDidFinishLaunchingNotification, nullptr, [this](const foundation::Notification&) {
        foundation::NotificationCenter::defaultCenter().removeObserver(_launchObserver);
        _launchObserver = 0;
        answerLaterStarts();
      });
}

ApplicationInstance::~ApplicationInstance() {
  // A token of 0 means not registered. The launch callback captures this, so it must not outlive
  // the object.
  if (_launchObserver) foundation::NotificationCenter::defaultCenter().removeObserver(_launchObserver);
  if (_reopenObserver) foundation::DistributedNotificationCenter::defaultCenter().removeObserver(_reopenObserver);
  if (_fd >= 0) ::close(_fd);
}

void ApplicationInstance::answerLaterStarts() {
  // The path is compared as text, so both starts must spell it alike.
  _reopenObserver = foundation::DistributedNotificationCenter::defaultCenter().addObserver(
      kReopenNotification, [lockPath = _lockPath](const std::string&, const std::string& object) {
        if (object != lockPath) return;  // another instance's, of another user folder
        foundation::NoticeLog("Started again: this instance shows its window");
        Application::sharedApplication()->reopen();
      });
}

}  // namespace appkit
