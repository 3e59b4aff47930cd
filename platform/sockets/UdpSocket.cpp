/*
 * Sends and receives UDP datagrams for callers on other threads, with the socket work done on an
 * asio I/O thread and results handed to a delegate on its own queue. The public methods check and
 * change a small phase under a mutex, then post the work to `Core`, which the posted handlers keep
 * alive even after the `UdpSocket` is gone. Binding makes its system calls on the caller's thread,
 * so errors come back directly, and then hands the ready socket over. Incoming datagrams run
 * through a self-renewing receive into a bounded delivery queue, while outgoing ones wait in a
 * deque that is drained as long as the system takes them.
 */
#include "UdpSocket.h"

#include <netinet/in.h>

#include <array>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>

#include "DelegateDelivery.h"
#include "SocketAddress.h"
#include "SocketError.h"
#include "SocketIoThread.h"

namespace sockets {

using asio::ip::udp;
using foundation::Data;
using foundation::Error;
using Clock = std::chrono::steady_clock;

namespace {

void fail(Error* error, Error value) {
  if (error) *error = std::move(value);
}

// Yields empty bytes when the endpoint cannot be converted.
Data addressFromEndpoint(const udp::endpoint& endpoint) {
  return SocketAddress::fromSystem(endpoint.data(), static_cast<socklen_t>(endpoint.size())).value_or(Data{});
}

// The destination in the socket's own family: IPv4 addresses become IPv4-mapped ones on an IPv6
// socket; none when the socket cannot reach that family.
std::optional<udp::endpoint> destinationFor(const Data& address, bool toIPv6Socket) {
  sockaddr_storage storage;
  const socklen_t length = SocketAddress::toSystem(address, storage);
  if (length == 0) return std::nullopt;
  udp::endpoint endpoint;
  if (storage.ss_family == AF_INET && toIPv6Socket) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
    asio::ip::address_v6::bytes_type mapped{};
    mapped[10] = mapped[11] = 0xFF;
    std::memcpy(mapped.data() + 12, &v4.sin_addr, 4);
    return udp::endpoint(asio::ip::address_v6(mapped), ntohs(v4.sin_port));
  }
  // IPv4 to an IPv6 socket was handled above, so what is refused here is an IPv6 destination on an
  // IPv4 socket.
  if ((storage.ss_family == AF_INET6) != toIPv6Socket) return std::nullopt;
  std::memcpy(endpoint.data(), &storage, length);
  endpoint.resize(length);
  return endpoint;
}

// One queued datagram. The deadline is fixed when the caller asks, so time spent in the queue
// counts against it.
struct Send {
  Data data;
  Data address;
  long tag = 0;
  std::optional<Clock::time_point> deadline;
};

// Opens `socket` for every interface: IPv6 serving IPv4 too, or IPv4 where the host has no IPv6.
std::error_code openDualStack(udp::socket& socket) {
  std::error_code error;
  socket.open(udp::v6(), error);
  if (!error) {
    // Must happen before the bind, as the option cannot be changed afterwards. If it fails, the
    // error is returned and IPv4 is not tried; the fallback is only for a failed open.
    socket.set_option(asio::ip::v6_only(false), error);
    return error;
  }
  error.clear();
  socket.open(udp::v4(), error);
  return error;
}

}  // namespace

// Fields under `mutex` are shared with callers' threads; the rest belong to the I/O thread.
struct UdpSocket::Core : std::enable_shared_from_this<Core> {
  // Fresh moves to Bound by a successful bind or to SendOnly by a first send, and neither can turn
  // into the other. Closed is final and can be reached from each of them.
  enum class Phase { Fresh, Bound, SendOnly, Closed };

  Core(std::weak_ptr<UdpSocketDelegate> delegateValue, foundation::DispatchQueue& queueValue)
      : queue(queueValue), delegate(std::move(delegateValue)) {}

  foundation::DispatchQueue& queue;
  // Weak, so that queued work holding the core does not keep the socket object alive.
  std::weak_ptr<UdpSocket> owner;

  mutable std::mutex mutex;
  std::weak_ptr<UdpSocketDelegate> delegate;
  Phase phase = Phase::Fresh;
  bool released = false;
  bool receivingAsked = false;
  // Set by a successful bind and emptied by close; a send-only socket never fills it.
  Data localAddress;

  // I/O thread.
  asio::io_context& io = SocketIoThread::context();
  std::unique_ptr<udp::socket> socket;
  bool isIPv6 = false;
  bool closed = false;
  bool receiving = false;
  bool waitingToSend = false;
  std::deque<Send> sends;
  // Larger than the biggest payload the 16-bit UDP length field allows (65535 less 8 header
  // bytes), so a datagram is not cut short. `chunk` and `sender` are reused by each receive.
  std::array<std::uint8_t, 65536> chunk{};
  udp::endpoint sender;
  // Datagrams queued for the delegate and not yet handed over (I/O thread counts up, the
  // delegate queue down), and those dropped while the queue was full.
  std::atomic<std::size_t> waiting{0};
  std::atomic<std::uint64_t> dropped{0};

  // Nothing is queued once the owner has released the socket: the queue may be gone by then.
  template <class Call>
  void deliver(Call call) {
    // The destructor sets `released` under this same mutex, so a delivery is either queued before
    // that or not at all. The mutex is not recursive: never call this while holding it.
    std::lock_guard lock(mutex);
    if (!released) deliverToDelegate(queue, owner, std::move(call));
  }

  void install(std::unique_ptr<udp::socket> bound) {
    // If the close ran first, `bound` is destroyed here, which closes it.
    if (closed) return;
    socket = std::move(bound);
    std::error_code ignored;
    socket->non_blocking(true, ignored);
    isIPv6 = socket->local_endpoint(ignored).protocol() == udp::v6();
  }

  void startReceiving() {
    // A second receive running at once would overwrite the shared `chunk` and `sender`.
    if (closed || receiving || !socket) return;
    receiving = true;
    receiveNext();
  }

  void receiveNext() {
    socket->async_receive_from(asio::buffer(chunk), sender,
                               [self = shared_from_this()](const std::error_code& error, std::size_t count) {
                                 // A receive that finished before the close may still have its
                                 // handler waiting, so the error code alone does not tell that the
                                 // socket is closed.
                                 if (self->closed) return;
                                 if (!error) self->deliverDatagram(count);
                                 if (error != asio::error::operation_aborted) self->receiveNext();
                               });
  }

  void deliverDatagram(std::size_t count) {
    // Check and increment need not be one atomic step: only the I/O thread adds, so a change in
    // between can only lower the count.
    if (waiting.load() >= kMaxWaitingDatagrams) {
      dropped.fetch_add(1);
      return;
    }
    waiting.fetch_add(1);
    // The place is given back once the delivery has run or has been dropped unrun.
    std::shared_ptr<void> place(nullptr, [self = shared_from_this()](void*) { self->waiting.fetch_sub(1); });
    Data data(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(count));
    // The data and sender address are copied out before the next receive reuses the buffers.
    // `place` travels inside the call; a `shared_ptr` runs its deleter even for a null pointer, so
    // destroying the last holder lowers `waiting`, also when `deliver` discards the call.
    deliver([place = std::move(place), data = std::move(data), from = addressFromEndpoint(sender)](
                UdpSocket& s, UdpSocketDelegate& d) { d.udpSocketDidReceiveData(s, data, from); });
  }

  void addSend(Send send) {
    if (closed) return;
    if (!socket) {  // never bound: a port the system chooses, on the first send
      auto made = std::make_unique<udp::socket>(io);
      if (std::error_code error = openDualStack(*made)) {
        // `socket` stays null after a failure, so the next send tries to open one again.
        notSent(send.tag, posixError(error));
        return;
      }
      install(std::move(made));
    }
    sends.push_back(std::move(send));
    pumpSends();
  }

  // Sends from the front until the deque is empty or the system's buffer is full. A datagram that
  // fails is reported and dropped without holding up those behind it; a successful one is removed
  // without telling the delegate.
  void pumpSends() {
    while (!closed && !waitingToSend && !sends.empty()) {
      Send& send = sends.front();
      if (send.deadline && Clock::now() > *send.deadline) {
        notSent(send.tag, socketError(SocketErrorCode::SendTimeout, "Send operation timed out"));
        sends.pop_front();
        continue;
      }
      const std::optional<udp::endpoint> destination = destinationFor(send.address, isIPv6);
      if (!destination) {
        notSent(send.tag, socketError(SocketErrorCode::BadParam, "Cannot send to an address of that family"));
        sends.pop_front();
        continue;
      }
      std::error_code error;
      socket->send_to(asio::buffer(send.data), *destination, 0, error);
      // The datagram stays at the front and is tried again, deadline included, once the socket is
      // writable. `waitingToSend` keeps sends added meanwhile from starting a second wait or
      // overtaking it.
      if (error == asio::error::would_block) {
        waitingToSend = true;
        socket->async_wait(udp::socket::wait_write, [self = shared_from_this()](const std::error_code&) {
          self->waitingToSend = false;
          self->pumpSends();
        });
        return;
      }
      if (error) notSent(send.tag, posixError(error));
      sends.pop_front();
    }
  }

  void notSent(long tag, Error error) {
    deliver([tag, error = std::move(error)](UdpSocket& s, UdpSocketDelegate& d) {
      d.udpSocketDidNotSendDataWithTag(s, tag, error);
    });
  }

  void closeOnIo() {
    // Set before the socket closes, so the handlers this cancels find it and stop. Datagrams still
    // queued are dropped without a not-sent report.
    closed = true;
    sends.clear();
    std::error_code ignored;
    if (socket) socket->close(ignored);
  }
};

std::shared_ptr<UdpSocket> UdpSocket::create(std::weak_ptr<UdpSocketDelegate> delegate,
                                             foundation::DispatchQueue& delegateQueue) {
  std::shared_ptr<UdpSocket> socket(new UdpSocket(std::move(delegate), delegateQueue));
  // Can only be set once a `shared_ptr` owns the object, hence here and not in the constructor.
  socket->_core->owner = socket;
  return socket;
}

UdpSocket::UdpSocket(std::weak_ptr<UdpSocketDelegate> delegate, foundation::DispatchQueue& delegateQueue)
    : _core(std::make_shared<Core>(std::move(delegate), delegateQueue)) {}

UdpSocket::~UdpSocket() {
  {
    // Scoped so the lock is released before `close()`, which takes the same mutex. `released` is
    // separate from the closed phase because events may still be delivered after an explicit
    // close, as long as the owner holds the socket.
    std::lock_guard lock(_core->mutex);
    _core->released = true;
  }
  close();
}

std::shared_ptr<UdpSocketDelegate> UdpSocket::delegate() const {
  std::lock_guard lock(_core->mutex);
  return _core->delegate.lock();
}

void UdpSocket::setDelegate(std::weak_ptr<UdpSocketDelegate> delegate) {
  std::lock_guard lock(_core->mutex);
  _core->delegate = std::move(delegate);
}

bool UdpSocket::bindToPort(std::uint16_t port, Error* error) { return bindToPort(port, "", error); }

bool UdpSocket::bindToPort(std::uint16_t port, const std::string& interface, Error* error) {
  {
    std::lock_guard lock(_core->mutex);
    if (_core->phase != Core::Phase::Fresh) {
      fail(error, socketError(SocketErrorCode::BadConfig, "Cannot bind a socket more than once"));
      return false;
    }
  }
  auto socket = std::make_unique<udp::socket>(_core->io);
  std::error_code failure;
  if (interface.empty()) {
    failure = openDualStack(*socket);
    if (!failure) {
      // Asks which family was really opened, since the wildcard address bound next must match it.
      const bool v6 = socket->local_endpoint(failure).protocol() == udp::v6();
      failure.clear();
      socket->bind(udp::endpoint(v6 ? udp::v6() : udp::v4(), port), failure);
    }
  } else {
    // Takes numeric addresses only; a name such as "localhost" ends in the error below.
    const asio::ip::address address = asio::ip::make_address(interface, failure);
    if (failure) {
      fail(error, socketError(SocketErrorCode::BadParam, "Unknown interface: " + interface));
      return false;
    }
    const udp::endpoint endpoint(address, port);
    socket->open(endpoint.protocol(), failure);
    if (!failure) socket->bind(endpoint, failure);
  }
  if (failure) {
    fail(error, posixError(failure));
    return false;
  }
  std::error_code ignored;
  {
    std::lock_guard lock(_core->mutex);
    // Checked again because the mutex was free during the system calls: another thread may have
    // bound, sent or closed meanwhile. The socket made here is then closed as it goes out of
    // scope.
    if (_core->phase != Core::Phase::Fresh) {
      fail(error, socketError(SocketErrorCode::BadConfig, "Cannot bind a socket more than once"));
      return false;
    }
    _core->phase = Core::Phase::Bound;
    // Read back from the system, so with port 0 `localPort()` gives the chosen port as soon as
    // this returns.
    _core->localAddress = addressFromEndpoint(socket->local_endpoint(ignored));
  }
  asio::post(_core->io, [core = _core, socket = std::move(socket)]() mutable { core->install(std::move(socket)); });
  return true;
}

bool UdpSocket::beginReceiving(Error* error) {
  {
    std::lock_guard lock(_core->mutex);
    if (_core->phase != Core::Phase::Bound) {
      fail(error, socketError(SocketErrorCode::BadConfig, "Must bind socket before you can receive data"));
      return false;
    }
    // Asking again succeeds without posting anything.
    if (_core->receivingAsked) return true;
    _core->receivingAsked = true;
  }
  asio::post(_core->io, [core = _core] { core->startReceiving(); });
  return true;
}

void UdpSocket::close() {
  {
    std::lock_guard lock(_core->mutex);
    // Makes repeated calls harmless, including the destructor's after an explicit close.
    if (_core->phase == Core::Phase::Closed) return;
    _core->phase = Core::Phase::Closed;
    _core->localAddress.clear();
  }
  asio::post(_core->io, [core = _core] { core->closeOnIo(); });
}

bool UdpSocket::isClosed() const {
  std::lock_guard lock(_core->mutex);
  return _core->phase == Core::Phase::Closed;
}

std::uint16_t UdpSocket::localPort() const {
  std::lock_guard lock(_core->mutex);
  return SocketAddress::port(_core->localAddress);
}

std::string UdpSocket::localHost() const {
  std::lock_guard lock(_core->mutex);
  return SocketAddress::host(_core->localAddress);
}

void UdpSocket::sendData(Data data, const Data& address, double timeout, long tag) {
  Send send;
  send.data = std::move(data);
  send.address = address;
  send.tag = tag;
  // A time-out of 2.5 sets the deadline 2.5 seconds from this call; a negative one leaves it
  // unset, and the datagram then never expires.
  if (timeout >= 0)
    send.deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
  {
    std::lock_guard lock(_core->mutex);
    if (_core->phase == Core::Phase::Closed) return;
    // From here on a bind is refused, and so is `beginReceiving`, which requires the Bound phase.
    // After a close the data is ignored without a report.
    if (_core->phase == Core::Phase::Fresh) _core->phase = Core::Phase::SendOnly;
  }
  asio::post(_core->io, [core = _core, send = std::move(send)]() mutable { core->addSend(std::move(send)); });
}

// Reads and resets in one step, so a drop happening at the same moment is counted in this call or
// the next, never lost.
std::uint64_t UdpSocket::takeDroppedDatagramCount() { return _core->dropped.exchange(0); }

std::string UdpSocket::hostFromAddress(const Data& address) { return SocketAddress::host(address); }

}  // namespace sockets
