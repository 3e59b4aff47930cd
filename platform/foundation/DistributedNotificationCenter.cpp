#include "DistributedNotificationCenter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <set>

#include "DescriptorSource.h"
#include "DispatchQueue.h"
#include "NotificationDatagram.h"
#include "SystemLog.h"

namespace foundation {

namespace {

constexpr const char* kFolderName = "distributed-notifications";
constexpr std::string_view kSocketSuffix = ".socket";
constexpr std::size_t kDatagramsPerWakeUp = 64;  // then let the receiving queue breathe
// How long a post waits for room in a receiver's full queue before it gives that receiver up.
constexpr std::chrono::seconds kDeliveryWait{2};

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A folder only this user can enter: created 0700 when missing, refused when it is anything else.
bool preparePrivateFolder(const std::string& folder) {
  if (folder.empty() || folder.front() != '/') {
    NoticeLog("DistributedNotificationCenter: no usable folder (\"%s\")", folder);
    return false;
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    NoticeLog("DistributedNotificationCenter: cannot create %s: %s", folder, std::strerror(errno));
    return false;
  }
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() ||
      (status.st_mode & 077) != 0) {
    NoticeLog("DistributedNotificationCenter: %s is not a private folder of this user; not used", folder);
    return false;
  }
  return true;
}

bool makeAddress(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

std::string randomSuffix() {
  std::random_device device;
  const auto value = (static_cast<std::uint64_t>(device()) << 32) | device();
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

struct DistributedNotificationCenter::State {
  explicit State(std::string path) : folder(std::move(path)), usable(preparePrivateFolder(folder)) {}
  ~State() {
    if (source) source->cancel();
    removeSocketFile();
    if (receiving >= 0) ::close(receiving);
    if (sending >= 0) ::close(sending);
    if (waitingSending >= 0) ::close(waitingSending);
  }

  bool startReceiving();
  void receiveAvailable();
  int sendingSocket();
  // A socket whose sends wait up to kDeliveryWait for room in the receiver's queue.
  int waitingSendingSocket();
  // Records whether a receiver's queue is full; true when it has just become so.
  bool noteReceiverFull(const std::string& receiver, bool full) {
    std::lock_guard lock(mutex);
    if (full) return fullReceivers.insert(receiver).second;
    if (!fullReceivers.empty()) fullReceivers.erase(receiver);
    return false;
  }
  bool isKnownFull(const std::string& receiver) {
    std::lock_guard lock(mutex);
    return fullReceivers.count(receiver) != 0;
  }
  void removeSocketFile() {
    if (!socketPath.empty()) ::unlink(socketPath.c_str());
  }

  const std::string folder;
  const bool usable;
  // Named observers; the object is carried in userInfo. Shared with the main-queue tasks that
  // deliver, which find it gone when the centre has been destroyed.
  std::shared_ptr<NotificationCenter> observers = std::make_shared<NotificationCenter>();

  std::mutex mutex;  // guards what follows
  int receiving = -1;
  std::string socketPath;
  // The socket is read on a queue of its own, so that it empties while the main queue is busy;
  // the handlers still run on the main queue, in order.
  std::shared_ptr<DispatchQueue> receivingQueue;
  std::shared_ptr<DescriptorSource> source;
  int sending = -1;
  int waitingSending = -1;
  std::set<std::string> fullReceivers;  // logged once until they read again
};

bool DistributedNotificationCenter::State::startReceiving() {
  if (receiving >= 0) return true;
  if (!usable) return false;
  const int socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (socket < 0) {
    NoticeLog("DistributedNotificationCenter: cannot make a socket: %s", std::strerror(errno));
    return false;
  }
  // The kernel then attaches each sender's credentials, which is how strangers are told apart.
  const int on = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
  const std::string base = folder + "/" + std::to_string(::getpid()) + "-" + randomSuffix();
  // Bound under a name posters ignore, then renamed: a poster never meets a socket file that is
  // not bound yet, which it would take for a dead one.
  const std::string bindingPath = base + ".binding";
  const std::string finalPath = base + std::string(kSocketSuffix);
  sockaddr_un address;
  if (!makeAddress(finalPath, address) || !makeAddress(bindingPath, address) ||
      ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::rename(bindingPath.c_str(), finalPath.c_str()) != 0) {
    NoticeLog("DistributedNotificationCenter: cannot bind a socket in %s: %s", folder, std::strerror(errno));
    ::unlink(bindingPath.c_str());
    ::close(socket);
    return false;
  }
  receivingQueue = DispatchQueue::serial("DistributedNotificationCenter receiver");
  source = DescriptorSource::create(socket, DescriptorSource::Event::Readable, *receivingQueue,
                                    [this] { receiveAvailable(); });
  if (!source) {
    ::unlink(finalPath.c_str());
    ::close(socket);
    return false;
  }
  receiving = socket;
  socketPath = finalPath;
  return true;
}

void DistributedNotificationCenter::State::receiveAvailable() {
  std::array<char, NotificationDatagram::kMaxSize + 1> buffer;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
  for (std::size_t count = 0; count < kDatagramsPerWakeUp; ++count) {
    iovec part{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t length = ::recvmsg(receiving, &message, MSG_DONTWAIT | MSG_TRUNC);
    if (length < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        NoticeLog("DistributedNotificationCenter: receive failed: %s", std::strerror(errno));
      return;
    }
    const ucred* sender = nullptr;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header))
      if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS)
        sender = reinterpret_cast<const ucred*>(CMSG_DATA(header));
    if (!sender || sender->uid != ::geteuid()) {
      NoticeLog("DistributedNotificationCenter: dropped a datagram from another user");
      continue;
    }
    if (static_cast<std::size_t>(length) > NotificationDatagram::kMaxSize || (message.msg_flags & MSG_TRUNC)) {
      NoticeLog("DistributedNotificationCenter: dropped an oversized datagram (%ld bytes)", static_cast<long>(length));
      continue;
    }
    const auto notification = NotificationDatagram::decode({buffer.data(), static_cast<std::size_t>(length)});
    if (!notification) {
      NoticeLog("DistributedNotificationCenter: dropped a malformed datagram (%ld bytes)", static_cast<long>(length));
      continue;
    }
    DispatchQueue::main().async([observers = std::weak_ptr<NotificationCenter>(observers),
                                 notification = std::move(*notification)] {
      if (const auto center = observers.lock()) {
        center->post(Notification{notification.name, nullptr, Dictionary{{"object", notification.object}}});
      }
    });
  }
}

int DistributedNotificationCenter::State::sendingSocket() {
  std::lock_guard lock(mutex);
  if (sending < 0) sending = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  return sending;
}

int DistributedNotificationCenter::State::waitingSendingSocket() {
  std::lock_guard lock(mutex);
  if (waitingSending < 0) {
    waitingSending = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const timeval wait{static_cast<time_t>(kDeliveryWait.count()), 0};
    if (waitingSending >= 0 && ::setsockopt(waitingSending, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait) != 0) {
      ::close(waitingSending);
      waitingSending = -1;
    }
  }
  return waitingSending;
}

DistributedNotificationCenter::DistributedNotificationCenter(std::string folder)
    : _state(std::make_unique<State>(std::move(folder))) {}

DistributedNotificationCenter::~DistributedNotificationCenter() = default;

DistributedNotificationCenter& DistributedNotificationCenter::defaultCenter() {
  // Never destroyed (posts may come from other threads while the process exits); only the socket
  // file is removed at exit.
  static DistributedNotificationCenter* const center = [] {
    auto* made = new DistributedNotificationCenter(defaultFolder());
    std::atexit([] { defaultCenter()._state->removeSocketFile(); });
    return made;
  }();
  return *center;
}

std::string DistributedNotificationCenter::defaultFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return std::string(runtime) + "/" + kFolderName;
  return "/tmp/" + std::string(kFolderName) + "-" + std::to_string(::geteuid());
}

const std::string& DistributedNotificationCenter::folder() const { return _state->folder; }

ObserverToken DistributedNotificationCenter::addObserver(std::string name, Handler handler) {
  if (name.empty() || !handler) return 0;
  {
    std::lock_guard lock(_state->mutex);
    if (!_state->startReceiving()) return 0;
  }
  return _state->observers->addObserver(std::move(name), nullptr,
                                       [handler = std::move(handler)](const Notification& notification) {
                                         const std::string* object = notification.userInfo.at("object").string();
                                         handler(notification.name, object ? *object : std::string());
                                       });
}

void DistributedNotificationCenter::removeObserver(ObserverToken token) { _state->observers->removeObserver(token); }

bool DistributedNotificationCenter::post(std::string_view name, std::string_view object) {
  if (!NotificationDatagram::isValid(name, object)) {
    NoticeLog("DistributedNotificationCenter: not posted: invalid name or object (\"%s\")", name.substr(0, 64));
    return false;
  }
  const int socket = _state->usable ? _state->sendingSocket() : -1;
  if (socket < 0) return false;
  DIR* folder = ::opendir(_state->folder.c_str());
  if (!folder) return false;
  const std::string bytes = NotificationDatagram::encode(name, object);
  const uid_t user = ::geteuid();
  while (const dirent* entry = ::readdir(folder)) {
    if (!endsWith(entry->d_name, kSocketSuffix)) continue;
    const std::string path = _state->folder + "/" + entry->d_name;
    struct stat status {};
    sockaddr_un address;
    if (::lstat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode) || status.st_uid != user ||
        !makeAddress(path, address))
      continue;
    const auto send = [&](int through, int flags) {
      return ::sendto(through, bytes.data(), bytes.size(), flags | MSG_NOSIGNAL,
                      reinterpret_cast<const sockaddr*>(&address), sizeof address) >= 0;
    };
    bool sent = send(socket, MSG_DONTWAIT);
    // A live receiver whose queue is full gets a bounded wait for room; one that let an earlier
    // wait run out (suspended, say) does not hold up every later post again.
    if (!sent && (errno == EAGAIN || errno == EWOULDBLOCK) && !_state->isKnownFull(entry->d_name)) {
      const int waiting = _state->waitingSendingSocket();
      sent = waiting >= 0 && send(waiting, 0);
      if (!sent && errno == EINTR) errno = EAGAIN;
    }
    if (sent) {
      _state->noteReceiverFull(entry->d_name, false);
      continue;
    }
    if (errno == ECONNREFUSED || errno == ENOENT) {
      ::unlink(path.c_str());  // its process has gone
      _state->noteReceiverFull(entry->d_name, false);
    } else if ((errno == EAGAIN || errno == EWOULDBLOCK) && _state->noteReceiverFull(entry->d_name, true)) {
      NoticeLog("DistributedNotificationCenter: %s is not reading (\"%s\" and later notifications missed)",
               entry->d_name, name);
    }
  }
  ::closedir(folder);
  return true;
}

}  // namespace foundation
