#pragma once
// Delegates that record what a socket tells them, for the socket tests.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/DispatchQueue.h"
#include "sockets/TcpSocket.h"
#include "sockets/UdpSocket.h"

namespace sockets::testing {

using namespace std::chrono_literals;

struct SocketEvent {
  enum class Kind { Connected, Accepted, Read, ReadTimeoutAsked, WriteTimeoutAsked, ReadClosed, Disconnected,
                    Received, NotSent };
  Kind kind = Kind::Connected;
  // Used only to tell sockets apart and never dereferenced here, so it may outlast the socket.
  const void* socket = nullptr;
  long tag = 0;
  foundation::Data data;     // read or received bytes; the sender's address in `address`
  foundation::Data address;
  std::string host;
  std::uint16_t port = 0;
  std::size_t bytesDone = 0;  // of a time-out question
  std::optional<foundation::Error> error;
  // Set by `EventLog::add`, whatever the caller put here.
  bool onDelegateQueue = false;
};

// Events in arrival order, with a wait that ends when a condition holds (or after a generous time).
class EventLog {
 public:
  explicit EventLog(foundation::DispatchQueue& queue) : _queue(queue) {}

  void add(SocketEvent event) {
    // Asked on the calling thread, so it tells whether the callback itself ran on the delegate's
    // queue.
    event.onDelegateQueue = _queue.isCurrent();
    std::lock_guard lock(_mutex);
    _events.push_back(std::move(event));
    _changed.notify_all();
  }

  // Returns a copy, so a test can walk through it while callbacks go on adding events.
  std::vector<SocketEvent> events() const {
    std::lock_guard lock(_mutex);
    return _events;
  }

  // `done` runs with the log's mutex held, so it must not call the log's own methods. The result
  // is false if the condition still fails when the time is up.
  bool waitFor(const std::function<bool(const std::vector<SocketEvent>&)>& done,
               std::chrono::milliseconds timeout = 20s) const {
    std::unique_lock lock(_mutex);
    return _changed.wait_for(lock, timeout, [&] { return done(_events); });
  }

  // Waits for `count` events of `kind` (for `socket`, when given); returns the last of them.
  std::optional<SocketEvent> waitForKind(SocketEvent::Kind kind, std::size_t count = 1,
                                         const void* socket = nullptr) const {
    std::optional<SocketEvent> last;
    waitFor([&](const std::vector<SocketEvent>& events) {
      // Each check counts from the start of the log, so events from before the call count too.
      // With five matches and a `count` of 2, the fifth is returned.
      std::size_t seen = 0;
      for (const auto& e : events) {
        if (e.kind == kind && (!socket || e.socket == socket)) {
          ++seen;
          last = e;
        }
      }
      return seen >= count;
    });
    return last;
  }

  std::size_t count(SocketEvent::Kind kind) const {
    std::lock_guard lock(_mutex);
    std::size_t seen = 0;
    for (const auto& e : _events) seen += e.kind == kind;
    return seen;
  }

 private:
  // Held by reference, so the queue must outlive the log.
  foundation::DispatchQueue& _queue;
  mutable std::mutex _mutex;
  mutable std::condition_variable _changed;
  std::vector<SocketEvent> _events;
};

// Waits until every task queued on `queue` so far has run.
inline void drain(foundation::DispatchQueue& queue) {
  // On a serial queue this task runs after those queued before it. Calling this from a task on
  // that same queue would block the very task it waits for.
  std::mutex mutex;
  std::condition_variable ran;
  bool done = false;
  queue.async([&] {
    std::lock_guard lock(mutex);
    done = true;
    // Notifying under the lock keeps the waiter from returning, and destroying `ran`, before the
    // call is done.
    ran.notify_all();
  });
  std::unique_lock lock(mutex);
  ran.wait_for(lock, 20s, [&] { return done; });
}

class RecordingTcpDelegate : public TcpSocketDelegate {
 public:
  explicit RecordingTcpDelegate(foundation::DispatchQueue& queue) : log(queue) {}

  EventLog log;
  std::vector<std::shared_ptr<TcpSocket>> accepted;  // on the delegate queue only
  // Answers to the time-out questions, in turn; -1 once they are used up.
  std::vector<double> readExtensions;
  std::vector<double> writeExtensions;
  // Both hooks run on the delegate queue after their event is logged, so a test woken by the event
  // may be ahead of the hook; a drain closes that gap.
  std::function<void(TcpSocket&, const std::optional<foundation::Error>&)> onDisconnect;
  std::function<void(TcpSocket&, const foundation::Data&, long)> onRead;

  void socketDidConnectToHost(TcpSocket& socket, const std::string& host, std::uint16_t port) override {
    SocketEvent e;
    e.kind = SocketEvent::Kind::Connected;
    e.socket = &socket;
    e.host = host;
    e.port = port;
    log.add(std::move(e));
  }
  void socketDidAcceptNewSocket(TcpSocket& socket, std::shared_ptr<TcpSocket> newSocket) override {
    SocketEvent e;
    e.kind = SocketEvent::Kind::Accepted;
    e.socket = &socket;
    e.port = newSocket->connectedPort();  // the peer's
    log.add(std::move(e));
    accepted.push_back(std::move(newSocket));
  }
  void socketDidReadData(TcpSocket& socket, const foundation::Data& data, long tag) override {
    SocketEvent e;
    e.kind = SocketEvent::Kind::Read;
    e.socket = &socket;
    e.tag = tag;
    e.data = data;
    log.add(std::move(e));
    if (onRead) onRead(socket, data, tag);
  }
  double socketShouldTimeoutReadWithTag(TcpSocket& socket, long tag, double, std::size_t bytesDone) override {
    SocketEvent e;
    e.kind = SocketEvent::Kind::ReadTimeoutAsked;
    e.socket = &socket;
    e.tag = tag;
    e.bytesDone = bytesDone;
    log.add(std::move(e));
    return next(readExtensions);
  }
  double socketShouldTimeoutWriteWithTag(TcpSocket& socket, long tag, double, std::size_t) override {
    SocketEvent e;
    e.kind = SocketEvent::Kind::WriteTimeoutAsked;
    e.socket = &socket;
    e.tag = tag;
    log.add(std::move(e));
    return next(writeExtensions);
  }
  void socketDidCloseReadStream(TcpSocket& socket) override {
    SocketEvent e;
    e.kind = SocketEvent::Kind::ReadClosed;
    e.socket = &socket;
    log.add(std::move(e));
  }
  void socketDidDisconnect(TcpSocket& socket, const std::optional<foundation::Error>& error) override {
    SocketEvent e;
    e.kind = SocketEvent::Kind::Disconnected;
    e.socket = &socket;
    e.error = error;
    log.add(std::move(e));
    if (onDisconnect) onDisconnect(socket, error);
  }

 private:
  static double next(std::vector<double>& answers) {
    // With {0.2} prepared, the first question gets 0.2 and the second -1, which grants no more
    // time.
    if (answers.empty()) return -1;
    const double answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }
};

class RecordingUdpDelegate : public UdpSocketDelegate {
 public:
  explicit RecordingUdpDelegate(foundation::DispatchQueue& queue) : log(queue) {}
  EventLog log;

  void udpSocketDidReceiveData(UdpSocket& socket, const foundation::Data& data, const foundation::Data& address) override {
    SocketEvent e;
    e.kind = SocketEvent::Kind::Received;
    // The receiving socket, not the sender, which is known only by `address`.
    e.socket = &socket;
    e.data = data;
    e.address = address;
    log.add(std::move(e));
  }
  void udpSocketDidNotSendDataWithTag(UdpSocket& socket, long tag, const foundation::Error& error) override {
    SocketEvent e;
    e.kind = SocketEvent::Kind::NotSent;
    e.socket = &socket;
    e.tag = tag;
    e.error = error;
    log.add(std::move(e));
  }
};

// These two copy byte for byte, so text with zero bytes or line ends survives the round trip.
inline foundation::Data bytes(const std::string& text) { return foundation::Data(text.begin(), text.end()); }
inline std::string text(const foundation::Data& data) { return std::string(data.begin(), data.end()); }

}  // namespace sockets::testing
