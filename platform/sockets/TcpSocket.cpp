#include "TcpSocket.h"

#include <algorithm>
#include <atomic>
#include <array>
#include <asio.hpp>
#include <chrono>
#include <cstring>
#include <cerrno>
#include <deque>
#include <mutex>

#include "DelegateDelivery.h"
#include "HostTable.h"
#include "SocketAddress.h"
#include "SocketError.h"
#include "SocketIoThread.h"

namespace sockets {

using asio::ip::tcp;
using foundation::Data;
using foundation::Error;
using Clock = std::chrono::steady_clock;

namespace {

// Bytes read ahead while no read asks for them; beyond this the socket waits for a read.
constexpr std::size_t kReadAheadLimit = 256 * 1024;
// How long a listener waits before accepting again when the process or the system has no
// descriptor or buffer left for a new connection: the pending connection keeps the listener
// readable, so retrying at once would spin.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

bool isResourceShortage(const std::error_code& error) {
  if (error.category() != asio::system_category()) return false;
  const int code = error.value();
  return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM;
}

// Rounds toward zero to whole clock ticks. The timer functions return early on negative values, so
// only zero or more arrives here.
std::chrono::steady_clock::duration seconds(double value) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Copies just the bytes toSystem filled in; resize then tells the endpoint which of the two
// address sizes it holds. Gives none when the bytes are no IPv4 or IPv6 address.
std::optional<tcp::endpoint> endpointFromAddress(const Data& address) {
  sockaddr_storage storage;
  const socklen_t length = SocketAddress::toSystem(address, storage);
  if (length == 0) return std::nullopt;
  tcp::endpoint endpoint;
  std::memcpy(endpoint.data(), &storage, length);
  endpoint.resize(length);
  return endpoint;
}

Data addressFromEndpoint(const tcp::endpoint& endpoint) {
  return SocketAddress::fromSystem(endpoint.data(), static_cast<socklen_t>(endpoint.size())).value_or(Data{});
}

// Callers may pass a null error when they only want the true or false result.
void fail(Error* error, Error value) {
  if (error) *error = std::move(value);
}

// One queued read. `length` counts only for Length, `separator` and `maxLength` only for
// Separator. A negative timeout means no limit. Tags are chosen by the caller and may repeat, so
// timers recognise a read by `id`.
struct Read {
  enum class Kind { Available, Length, Separator };
  Kind kind = Kind::Available;
  std::size_t length = 0;
  Data separator;
  std::size_t maxLength = 0;
  double timeout = -1;
  long tag = 0;
  std::uint64_t id = 0;
  bool started = false;
  Clock::time_point startTime;
};

struct Write {
  std::shared_ptr<const Data> data;
  std::size_t done = 0;
  double timeout = -1;
  long tag = 0;
  std::uint64_t id = 0;
  bool started = false;
  Clock::time_point startTime;
};

}  // namespace

// Fields under `mutex` are shared with the callers' threads; the rest belong to the I/O thread.
// Every connection (or listening) is one attempt; handlers of an earlier attempt are ignored.
struct TcpSocket::Core : std::enable_shared_from_this<Core> {
  // The state as callers see it. It changes at once in the caller's call, while `open` and
  // `connected` follow later on the I/O thread.
  enum class Phase { Idle, Connecting, Connected, Listening };

  Core(std::weak_ptr<TcpSocketDelegate> delegateValue, foundation::DispatchQueue& queueValue)
      : queue(queueValue), delegate(std::move(delegateValue)) {}

  foundation::DispatchQueue& queue;
  // Weak, because the socket owns this core; a strong pointer back would keep both alive for ever.
  std::weak_ptr<TcpSocket> owner;  // set once, right after creation

  mutable std::mutex mutex;
  // Bytes of writes asked for and not yet handed to the system (or dropped); read from any thread.
  std::atomic<std::size_t> unsentWriteBytes{0};
  std::weak_ptr<TcpSocketDelegate> delegate;
  foundation::Value userData;
  Phase phase = Phase::Idle;
  bool released = false;
  // Number of the newest attempt a caller has started; 0 means none yet. It can run ahead of
  // `ioAttempt`: after a disconnect and a new connect it is 2 while the I/O thread still works on
  // 1.
  std::uint64_t attempt = 0;
  bool endWhenDone = false;
  Data remoteAddress;
  Data localAddress;

  // I/O thread.
  asio::io_context& io = SocketIoThread::context();
  std::uint64_t ioAttempt = 0;
  std::uint64_t cancelledUpTo = 0;
  bool open = false;
  bool connected = false;
  std::unique_ptr<tcp::socket> socket;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::unique_ptr<tcp::resolver> resolver;
  asio::steady_timer connectTimer{io};
  asio::steady_timer readTimer{io};
  asio::steady_timer writeTimer{io};
  asio::steady_timer acceptRetryTimer{io};
  std::deque<Read> reads;
  std::deque<Write> writes;
  Data buffer;
  std::array<std::uint8_t, 64 * 1024> chunk{};
  bool receiving = false;
  bool readClosed = false;
  bool sending = false;
  bool endRequested = false;
  std::uint64_t nextOperationId = 0;

  // Queues `call(socket, delegate)` on the delegate queue, for as long as the owner holds the socket.
  // Nothing is queued once the owner has released the socket: the queue may be gone by then.
  template <class Call>
  void deliver(Call call) {
    // The destructor sets `released` under this same mutex, so once it has done so the queue is
    // not touched from here. Callers must not hold the mutex, which is not recursive.
    std::lock_guard lock(mutex);
    if (!released) deliverToDelegate(queue, owner, std::move(call));
  }

  // Runs `work` on the I/O thread if `forAttempt` is still the live one when it gets there.
  template <class Work>
  void onIo(std::uint64_t forAttempt, Work work) {
    // The check is made when the work runs, not when it is posted; work for an attempt that has
    // ended by then is dropped without notice. The captured pointer keeps the core alive until
    // then.
    asio::post(io, [self = shared_from_this(), forAttempt, work = std::move(work)]() mutable {
      if (self->open && self->ioAttempt == forAttempt) work(*self);
    });
  }

  bool isCurrent(std::uint64_t forAttempt) const { return open && ioAttempt == forAttempt; }

  // --- connecting ------------------------------------------------------------------------------

  // False when the attempt was called off (disconnect, release) before the I/O thread reached it.
  bool beginAttempt(std::uint64_t forAttempt) {
    if (forAttempt <= cancelledUpTo) return false;
    ioAttempt = forAttempt;
    open = true;
    connected = false;
    receiving = readClosed = sending = endRequested = false;
    reads.clear();
    dropWrites();
    buffer.clear();
    return true;
  }

  // Ends `forAttempt` for a caller: closes it, or calls it off if the I/O thread has not begun it.
  void endAttempt(std::uint64_t forAttempt, bool report) {
    // Three cases: a live attempt is closed, one not begun is marked so that beginAttempt refuses
    // it, and one already ended is left alone, so its disconnect is not reported twice. The middle
    // case arises when another thread disconnects between beginFromIdle and the post that starts
    // the connection.
    if (isCurrent(forAttempt)) {
      close(forAttempt, std::nullopt, report);
    } else if (ioAttempt < forAttempt && cancelledUpTo < forAttempt) {
      cancelledUpTo = forAttempt;
      if (report) deliver([](TcpSocket& s, TcpSocketDelegate& d) { d.socketDidDisconnect(s, std::nullopt); });
    }
  }

  void startConnect(std::uint64_t forAttempt, std::vector<tcp::endpoint> endpoints, double timeout) {
    if (!beginAttempt(forAttempt)) return;
    socket = std::make_unique<tcp::socket>(io);
    // Armed once for the whole attempt: the limit covers every endpoint that async_connect tries
    // in turn, not each one.
    armConnectTimer(forAttempt, timeout);
    asio::async_connect(*socket, endpoints,
                        [self = shared_from_this(), forAttempt](const std::error_code& error, const tcp::endpoint&) {
                          self->connectFinished(forAttempt, error);
                        });
  }

  void startConnectToHost(std::uint64_t forAttempt, const std::string& host, std::uint16_t port, double timeout) {
    // Addresses from the host table come first and take the port asked for. Entries that are no
    // valid address are skipped, and if none remains the name goes to the system resolver.
    std::vector<tcp::endpoint> known;
    for (const Data& address : HostTable::shared().addresses(host)) {
      if (auto endpoint = endpointFromAddress(address)) {
        endpoint->port(port);
        known.push_back(*endpoint);
      }
    }
    if (!known.empty()) {
      startConnect(forAttempt, std::move(known), timeout);
      return;
    }
    if (!beginAttempt(forAttempt)) return;
    // The same timer runs through both the lookup and the connecting, so a slow lookup leaves less
    // time to connect.
    armConnectTimer(forAttempt, timeout);
    resolver = std::make_unique<tcp::resolver>(io);
    resolver->async_resolve(
        host, std::to_string(port), tcp::resolver::numeric_service,
        [self = shared_from_this(), forAttempt](const std::error_code& error, tcp::resolver::results_type results) {
          // The time-out or a disconnect may have ended the attempt during the lookup; going on
          // would open a socket for an attempt nobody follows.
          if (!self->isCurrent(forAttempt)) return;
          if (error) {
            self->close(forAttempt, posixError(error));
            return;
          }
          self->socket = std::make_unique<tcp::socket>(self->io);
          asio::async_connect(*self->socket, results,
                              [self, forAttempt](const std::error_code& connectError, const tcp::endpoint&) {
                                self->connectFinished(forAttempt, connectError);
                              });
        });
  }

  void armConnectTimer(std::uint64_t forAttempt, double timeout) {
    // A negative timeout waits without limit; zero expires as soon as the loop reaches the timer.
    if (timeout < 0) return;
    connectTimer.expires_after(seconds(timeout));
    connectTimer.async_wait([self = shared_from_this(), forAttempt](const std::error_code& error) {
      // Cancelling does not stop a wait that has already expired and is queued, so `connected` is
      // tested as well as the error.
      if (error || !self->isCurrent(forAttempt) || self->connected) return;
      self->close(forAttempt, socketError(SocketErrorCode::ConnectTimeout, "Attempt to connect to host timed out"));
    });
  }

  void connectFinished(std::uint64_t forAttempt, const std::error_code& error) {
    if (!isCurrent(forAttempt)) return;
    if (error) {
      close(forAttempt, posixError(error));
      return;
    }
    connectTimer.cancel();
    std::error_code ignored;
    // Sends small writes at once instead of gathering them. The connection works without the
    // option, so a failure is ignored.
    socket->set_option(tcp::no_delay(true), ignored);
    // Must come before the delivery below, which reads the remote address this stores.
    becomeConnected(forAttempt);
    deliver([host = SocketAddress::host(remoteAddressCopy()), port = SocketAddress::port(remoteAddressCopy())](
                TcpSocket& s, TcpSocketDelegate& d) { d.socketDidConnectToHost(s, host, port); });
    // Takes up the reads and writes queued while connecting. It follows the connect event so that
    // data is reported after it.
    resume();
  }

  void becomeConnected(std::uint64_t forAttempt) {
    connected = true;
    std::error_code ignored;
    const Data remote = addressFromEndpoint(socket->remote_endpoint(ignored));
    const Data local = addressFromEndpoint(socket->local_endpoint(ignored));
    std::lock_guard lock(mutex);
    // A caller may have disconnected and started a newer attempt meanwhile; the phase and
    // addresses then belong to that one.
    if (attempt != forAttempt) return;
    phase = Phase::Connected;
    remoteAddress = remote;
    localAddress = local;
  }

  Data remoteAddressCopy() const {
    std::lock_guard lock(mutex);
    return remoteAddress;
  }

  // --- accepting -------------------------------------------------------------------------------

  void startAccepting(std::uint64_t forAttempt, std::unique_ptr<tcp::acceptor> listening) {
    // If the attempt was called off, the acceptor is destroyed on return, which closes the port.
    if (!beginAttempt(forAttempt)) return;
    acceptor = std::move(listening);
    acceptNext(forAttempt);
  }

  void acceptNext(std::uint64_t forAttempt) {
    acceptor->async_accept([self = shared_from_this(), forAttempt](const std::error_code& error, tcp::socket peer) {
      if (!self->isCurrent(forAttempt)) return;
      if (isResourceShortage(error)) {
        self->acceptRetryTimer.expires_after(kAcceptRetryDelay);
        self->acceptRetryTimer.async_wait([self, forAttempt](const std::error_code& timerError) {
          if (!timerError && self->isCurrent(forAttempt)) self->acceptNext(forAttempt);
        });
        return;
      }
      if (!error) self->adopt(std::move(peer));
      self->acceptNext(forAttempt);
    });
  }

  void adopt(tcp::socket peer) {
    // The new socket starts with the listening socket's present delegate and the same queue.
    std::shared_ptr<TcpSocket> accepted = TcpSocket::create(currentDelegate(), queue);
    Core& core = *accepted->_core;
    {
      std::lock_guard lock(core.mutex);
      // Stands in for beginFromIdle, which a caller would go through. becomeConnected stores phase
      // and addresses only if this number matches the one passed to it.
      core.attempt = 1;
    }
    core.beginAttempt(1);
    core.socket = std::make_unique<tcp::socket>(std::move(peer));
    std::error_code ignored;
    core.socket->set_option(tcp::no_delay(true), ignored);
    core.becomeConnected(1);
    // The new socket's own events are queued after this one.
    deliver([accepted](TcpSocket& s, TcpSocketDelegate& d) { d.socketDidAcceptNewSocket(s, accepted); });
    // The local `accepted` still holds the socket here. Afterwards the queued event's copy does,
    // and if the delegate keeps none, the destructor ends the connection.
    core.resume();
  }

  std::weak_ptr<TcpSocketDelegate> currentDelegate() const {
    std::lock_guard lock(mutex);
    return delegate;
  }

  // --- reading and writing ---------------------------------------------------------------------

  void resume() {
    // Reads go first, as they free buffer space that receive looks at. They may also close the
    // attempt when a separator read exceeds its limit, hence the test of `open` next.
    pumpReads();
    if (!open) return;
    if (readClosed) {
      endAfterReadClosed();
      return;
    }
    pumpWrites();
    receive();
    endIfDone();
  }

  void addRead(Read read) {
    read.id = ++nextOperationId;
    reads.push_back(std::move(read));
    // Needs the full resume, not just pumpReads: the new read may lift the pause at the read-ahead
    // limit, or take the last bytes left after the peer closed.
    if (connected) resume();
  }

  // The write's bytes were counted as unsent when it was asked for.
  void addWrite(Write write) {
    write.id = ++nextOperationId;
    writes.push_back(std::move(write));
    if (connected) pumpWrites();
  }

  // Bytes of the buffer that complete `read`; none while it waits for more.
  std::optional<std::size_t> satisfiable(const Read& read) const {
    switch (read.kind) {
      case Read::Kind::Available:
        if (buffer.empty()) return std::nullopt;
        return buffer.size();
      case Read::Kind::Length:
        if (buffer.size() < read.length) return std::nullopt;
        return read.length;
      case Read::Kind::Separator: {
        // The limit includes the separator. With "ab\r\ncd" in the buffer and "\r\n" as separator,
        // a limit of 10 finds it at 2 and takes 4 bytes; a limit of 3 searches only "ab\r" and
        // finds nothing, and pumpReads then ends the connection.
        const auto end = buffer.begin() + static_cast<std::ptrdiff_t>(std::min(buffer.size(), read.maxLength));
        const auto found = std::search(buffer.begin(), end, read.separator.begin(), read.separator.end());
        if (found == end) return std::nullopt;
        return static_cast<std::size_t>(found - buffer.begin()) + read.separator.size();
      }
    }
    return std::nullopt;
  }

  void pumpReads() {
    // Serves reads strictly in order until the front one has to wait; a later read that could be
    // met already still waits behind it.
    const std::uint64_t forAttempt = ioAttempt;
    while (connected && !reads.empty()) {
      Read& read = reads.front();
      if (!read.started) {
        read.started = true;
        read.startTime = Clock::now();
        armReadTimer(forAttempt, read.id, read.timeout);
      }
      const std::optional<std::size_t> take = satisfiable(read);
      if (!take) {
        if (read.kind == Read::Kind::Separator && buffer.size() >= read.maxLength) {
          // close empties `reads`, so `read` must not be used after this call.
          close(forAttempt, socketError(SocketErrorCode::ReadMaxedOut, "Read operation reached set maximum length"));
        }
        return;
      }
      Data data(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*take));
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*take));
      // Copied before pop_front destroys the read it comes from.
      const long tag = read.tag;
      reads.pop_front();
      readTimer.cancel();
      deliver([data = std::move(data), tag](TcpSocket& s, TcpSocketDelegate& d) { d.socketDidReadData(s, data, tag); });
    }
  }

  void receive() {
    if (receiving || readClosed || !connected) return;
    // Pauses only when no read waits; otherwise a read longer than the limit could never complete.
    // The test comes before the receive, so the buffer can pass the limit by almost one chunk: at
    // 262143 bytes another 65536 may arrive, making 327679.
    if (reads.empty() && buffer.size() >= kReadAheadLimit) return;
    receiving = true;
    const std::uint64_t forAttempt = ioAttempt;
    socket->async_read_some(asio::buffer(chunk), [self = shared_from_this(), forAttempt](const std::error_code& error,
                                                                                         std::size_t count) {
      if (!self->isCurrent(forAttempt)) return;
      self->receiving = false;
      if (error == asio::error::eof) {
        self->peerClosed(forAttempt);
        return;
      }
      if (error) {
        self->close(forAttempt, posixError(error));
        return;
      }
      self->buffer.insert(self->buffer.end(), self->chunk.begin(), self->chunk.begin() + static_cast<std::ptrdiff_t>(count));
      self->resume();
    });
  }

  void peerClosed(std::uint64_t forAttempt) {
    readClosed = true;
    // Serves what the buffered bytes can still satisfy, so their data is reported before the
    // closing of the read stream. It may close the attempt itself, which the next line checks.
    pumpReads();
    if (!isCurrent(forAttempt)) return;
    deliver([](TcpSocket& s, TcpSocketDelegate& d) { d.socketDidCloseReadStream(s); });
    endAfterReadClosed();
  }

  // What the peer sent before closing stays readable; the connection ends once reads have taken
  // it, or when a read waits for more than is left.
  void endAfterReadClosed() {
    // Both callers run pumpReads first, so a read still queued is one the buffer can't satisfy.
    // With 10 bytes left, a read of 4 succeeds and 6 stay; a following read of 8 ends the
    // connection. Queued writes do not hold it open.
    if (buffer.empty() || !reads.empty()) {
      close(ioAttempt, socketError(SocketErrorCode::Closed, "Socket closed by remote peer"));
    }
  }

  void pumpWrites() {
    if (sending || !connected || writes.empty()) return;
    const std::uint64_t forAttempt = ioAttempt;
    Write& write = writes.front();
    if (!write.started) {
      write.started = true;
      write.startTime = Clock::now();
      armWriteTimer(forAttempt, write.id, write.timeout);
    }
    if (write.done == write.data->size()) {  // an empty write
      writeFinished();
      return;
    }
    sending = true;
    socket->async_write_some(asio::buffer(write.data->data() + write.done, write.data->size() - write.done),
                             [self = shared_from_this(), forAttempt](const std::error_code& error, std::size_t count) {
                               if (!self->isCurrent(forAttempt)) return;
                               self->sending = false;
                               if (error) {
                                 self->close(forAttempt, posixError(error));
                                 return;
                               }
                               Write& current = self->writes.front();
                               current.done += count;
                               self->unsentWriteBytes.fetch_sub(count, std::memory_order_relaxed);
                               if (current.done == current.data->size()) {
                                 self->writeFinished();
                               } else {
                                 self->pumpWrites();
                               }
                             });
  }

  void writeFinished() {
    writes.pop_front();
    writeTimer.cancel();
    // Starts the next write before asking whether the connection is done. If that call already
    // closed it, endIfDone finds `connected` false and does nothing.
    pumpWrites();
    endIfDone();
  }

  void endIfDone() {
    // Waits for the queued reads as well as the writes, so a read that never completes and has no
    // time-out keeps the connection open.
    if (endRequested && connected && reads.empty() && writes.empty()) {
      std::error_code ignored;
      socket->shutdown(tcp::socket::shutdown_both, ignored);
      close(ioAttempt, std::nullopt);
    }
  }

  // --- time-outs -------------------------------------------------------------------------------

  void armReadTimer(std::uint64_t forAttempt, std::uint64_t id, double timeout) {
    if (timeout < 0) return;
    readTimer.expires_after(seconds(timeout));
    readTimer.async_wait([self = shared_from_this(), forAttempt, id](const std::error_code& error) {
      // The read may have completed just as the timer expired, and another may now be at the
      // front; the id tells them apart.
      if (error || !self->isCurrent(forAttempt) || self->reads.empty() || self->reads.front().id != id) return;
      self->askAboutReadTimeout(forAttempt, id);
    });
  }

  void askAboutReadTimeout(std::uint64_t forAttempt, std::uint64_t id) {
    const Read& read = reads.front();
    // Counted from the start of the read, across extensions: with a timeout of 5 and an extension
    // of 3, the second question reports at least 8 seconds.
    const double elapsed = secondsSince(read.startTime);
    const std::size_t done = read.kind == Read::Kind::Length ? std::min(buffer.size(), read.length) : buffer.size();
    deliver([core = shared_from_this(), forAttempt, id, tag = read.tag, elapsed, done](TcpSocket& s,
                                                                                        TcpSocketDelegate& d) {
      const double extension = d.socketShouldTimeoutReadWithTag(s, tag, elapsed, done);
      // The delegate answers on its own queue, so the decision is carried back to the I/O thread.
      // The read stays queued meanwhile and may complete, in which case the answer is ignored.
      core->onIo(forAttempt, [id, extension, forAttempt](Core& c) {
        if (c.reads.empty() || c.reads.front().id != id) return;
        if (extension > 0) {
          c.armReadTimer(forAttempt, id, extension);
        } else {
          c.close(forAttempt, socketError(SocketErrorCode::ReadTimeout, "Read operation timed out"));
        }
      });
    });
  }

  void armWriteTimer(std::uint64_t forAttempt, std::uint64_t id, double timeout) {
    if (timeout < 0) return;
    writeTimer.expires_after(seconds(timeout));
    writeTimer.async_wait([self = shared_from_this(), forAttempt, id](const std::error_code& error) {
      if (error || !self->isCurrent(forAttempt) || self->writes.empty() || self->writes.front().id != id) return;
      self->askAboutWriteTimeout(forAttempt, id);
    });
  }

  void askAboutWriteTimeout(std::uint64_t forAttempt, std::uint64_t id) {
    // Works as for reads. `done` counts the bytes the system has already taken, not those of a
    // send still under way.
    const Write& write = writes.front();
    deliver([core = shared_from_this(), forAttempt, id, tag = write.tag, elapsed = secondsSince(write.startTime),
             done = write.done](TcpSocket& s, TcpSocketDelegate& d) {
      const double extension = d.socketShouldTimeoutWriteWithTag(s, tag, elapsed, done);
      core->onIo(forAttempt, [id, extension, forAttempt](Core& c) {
        if (c.writes.empty() || c.writes.front().id != id) return;
        if (extension > 0) {
          c.armWriteTimer(forAttempt, id, extension);
        } else {
          c.close(forAttempt, socketError(SocketErrorCode::WriteTimeout, "Write operation timed out"));
        }
      });
    });
  }

  // --- ending ----------------------------------------------------------------------------------

  void dropWrites() {
    for (const Write& write : writes) unsentWriteBytes.fetch_sub(write.data->size() - write.done, std::memory_order_relaxed);
    writes.clear();
  }

  // Ends the attempt: everything closed and dropped, then the disconnect reported (when `report`).
  void close(std::uint64_t forAttempt, std::optional<Error> error, bool report = true) {
    if (!isCurrent(forAttempt)) return;
    open = false;
    connected = false;
    std::error_code ignored;
    connectTimer.cancel();
    readTimer.cancel();
    writeTimer.cancel();
    acceptRetryTimer.cancel();
    if (resolver) resolver->cancel();
    if (socket) socket->close(ignored);
    if (acceptor) acceptor->close(ignored);
    reads.clear();
    dropWrites();
    buffer.clear();
    {
      std::lock_guard lock(mutex);
      if (attempt == forAttempt) {
        phase = Phase::Idle;
        endWhenDone = false;
        remoteAddress.clear();
        localAddress.clear();
      }
    }
    if (report) {
      deliver([error = std::move(error)](TcpSocket& s, TcpSocketDelegate& d) { d.socketDidDisconnect(s, error); });
    }
  }

  // A request from a caller's thread for the live attempt, if reads and writes are accepted now.
  std::optional<std::uint64_t> attemptTakingRequests() const {
    std::lock_guard lock(mutex);
    // Requests made while connecting are accepted and wait in the queues. After
    // disconnectAfterReadingAndWriting no more are taken.
    if ((phase != Phase::Connecting && phase != Phase::Connected) || endWhenDone) return std::nullopt;
    return attempt;
  }

  // Idle → a new attempt of `next` phase; none (with `error`) when the socket is busy.
  std::optional<std::uint64_t> beginFromIdle(Phase next, Error* error) {
    // Test and change happen under one lock, so of two threads connecting at once only one gets an
    // attempt.
    std::lock_guard lock(mutex);
    if (phase != Phase::Idle) {
      fail(error, socketError(SocketErrorCode::BadConfig,
                              "Attempting to connect while connected or accepting connections. Disconnect first."));
      return std::nullopt;
    }
    phase = next;
    endWhenDone = false;
    return ++attempt;
  }
};

std::shared_ptr<TcpSocket> TcpSocket::create(std::weak_ptr<TcpSocketDelegate> delegate,
                                             foundation::DispatchQueue& delegateQueue) {
  std::shared_ptr<TcpSocket> socket(new TcpSocket(std::move(delegate), delegateQueue));
  // Can't be done in the constructor, as no shared pointer to the socket exists yet. Nobody else
  // knows the socket here, so no lock is needed.
  socket->_core->owner = socket;
  return socket;
}

TcpSocket::TcpSocket(std::weak_ptr<TcpSocketDelegate> delegate, foundation::DispatchQueue& delegateQueue)
    : _delegateQueue(delegateQueue), _core(std::make_shared<Core>(std::move(delegate), delegateQueue)) {}

TcpSocket::~TcpSocket() {
  std::uint64_t forAttempt;
  {
    std::lock_guard lock(_core->mutex);
    _core->phase = Core::Phase::Idle;
    // From here on deliver queues nothing. The closing itself is posted, as the system socket
    // belongs to the I/O thread; the captured core outlives this object until it is done.
    _core->released = true;
    forAttempt = _core->attempt;
  }
  // Nobody hears the end: the owner is gone.
  asio::post(_core->io, [core = _core, forAttempt] { core->endAttempt(forAttempt, false); });
}

std::shared_ptr<TcpSocketDelegate> TcpSocket::delegate() const {
  std::lock_guard lock(_core->mutex);
  return _core->delegate.lock();
}

void TcpSocket::setDelegate(std::weak_ptr<TcpSocketDelegate> delegate) {
  std::lock_guard lock(_core->mutex);
  _core->delegate = std::move(delegate);
}

foundation::Value TcpSocket::userData() const {
  std::lock_guard lock(_core->mutex);
  return _core->userData;
}

void TcpSocket::setUserData(foundation::Value userData) {
  std::lock_guard lock(_core->mutex);
  _core->userData = std::move(userData);
}

// True means only that the attempt has started; success or failure of the connection reaches the
// delegate later.
bool TcpSocket::connectToAddress(const Data& address, double timeout, Error* error) {
  const std::optional<tcp::endpoint> endpoint = endpointFromAddress(address);
  if (!endpoint) {
    fail(error, socketError(SocketErrorCode::BadParam, "A valid IPv4 or IPv6 address was not given"));
    return false;
  }
  const auto forAttempt = _core->beginFromIdle(Core::Phase::Connecting, error);
  if (!forAttempt) return false;
  asio::post(_core->io, [core = _core, attempt = *forAttempt, endpoint = *endpoint, timeout] {
    core->startConnect(attempt, {endpoint}, timeout);
  });
  return true;
}

bool TcpSocket::connectToHost(const std::string& host, std::uint16_t port, double timeout, Error* error) {
  if (host.empty()) {
    fail(error, socketError(SocketErrorCode::BadParam, "Invalid host parameter (empty)"));
    return false;
  }
  const auto forAttempt = _core->beginFromIdle(Core::Phase::Connecting, error);
  if (!forAttempt) return false;
  // Host and port are captured by value, since the caller's string may be gone when the I/O thread
  // gets here.
  asio::post(_core->io, [core = _core, attempt = *forAttempt, host, port, timeout] {
    core->startConnectToHost(attempt, host, port, timeout);
  });
  return true;
}

bool TcpSocket::acceptOnPort(std::uint16_t port, Error* error) { return acceptOnInterface("", port, error); }

bool TcpSocket::acceptOnInterface(const std::string& interface, std::uint16_t port, Error* error) {
  std::vector<tcp::endpoint> candidates;
  if (interface.empty()) {
    candidates = {tcp::endpoint(tcp::v6(), port), tcp::endpoint(tcp::v4(), port)};
  } else {
    std::error_code parseError;
    const asio::ip::address address = asio::ip::make_address(interface, parseError);
    if (parseError) {
      fail(error, socketError(SocketErrorCode::BadParam, "Unknown interface: " + interface));
      return false;
    }
    candidates = {tcp::endpoint(address, port)};
  }
  // Opening, binding and listening happen in the caller's thread, so that a port already in use is
  // returned as an error at once.
  auto listening = std::make_unique<tcp::acceptor>(_core->io);
  std::error_code failure;
  for (const tcp::endpoint& endpoint : candidates) {
    std::error_code ignored;
    listening->close(ignored);
    failure.clear();
    listening->open(endpoint.protocol(), failure);
    if (failure) continue;
    listening->set_option(tcp::acceptor::reuse_address(true), ignored);
    // Lets the one IPv6 socket take IPv4 peers too. It has to be set before the bind.
    if (endpoint.protocol() == tcp::v6() && interface.empty()) listening->set_option(asio::ip::v6_only(false), ignored);
    // Only a family the host lacks moves on to the next candidate.
    listening->bind(endpoint, failure);
    if (!failure) listening->listen(asio::socket_base::max_listen_connections, failure);
    break;
  }
  if (failure) {
    fail(error, posixError(failure));
    return false;
  }
  // Only now does the phase change, so a failure above leaves the socket idle with nothing to
  // undo. If the socket is busy, `listening` is destroyed on return and the port closes.
  const auto forAttempt = _core->beginFromIdle(Core::Phase::Listening, error);
  if (!forAttempt) return false;
  {
    std::error_code ignored;
    std::lock_guard lock(_core->mutex);
    // Asked of the system rather than copied from the request: with port 0 the system picks one,
    // and localPort then tells which.
    _core->localAddress = addressFromEndpoint(listening->local_endpoint(ignored));
  }
  asio::post(_core->io, [core = _core, attempt = *forAttempt, listening = std::move(listening)]() mutable {
    core->startAccepting(attempt, std::move(listening));
  });
  return true;
}

bool TcpSocket::isConnected() const {
  std::lock_guard lock(_core->mutex);
  return _core->phase == Core::Phase::Connected;
}

bool TcpSocket::isDisconnected() const {
  // True as soon as disconnect is called, even before the I/O thread has closed the connection and
  // the delegate has heard of it.
  std::lock_guard lock(_core->mutex);
  return _core->phase == Core::Phase::Idle;
}

void TcpSocket::disconnect() {
  std::uint64_t forAttempt;
  {
    std::lock_guard lock(_core->mutex);
    if (_core->phase == Core::Phase::Idle) return;
    // Set at once, so a new connect may follow directly. The posted end names the old attempt and
    // can't touch the new one.
    _core->phase = Core::Phase::Idle;
    forAttempt = _core->attempt;
  }
  asio::post(_core->io, [core = _core, forAttempt] { core->endAttempt(forAttempt, true); });
}

void TcpSocket::disconnectAfterReadingAndWriting() {
  std::uint64_t forAttempt;
  {
    std::lock_guard lock(_core->mutex);
    if (_core->phase == Core::Phase::Idle) return;
    // A listening socket has no reads or writes to wait for, so this ends it just as disconnect
    // does.
    if (_core->phase == Core::Phase::Listening) {
      forAttempt = _core->attempt;
      _core->phase = Core::Phase::Idle;
      asio::post(_core->io, [core = _core, forAttempt] { core->endAttempt(forAttempt, true); });
      return;
    }
    _core->endWhenDone = true;
    forAttempt = _core->attempt;
  }
  // Runs after requests this thread posted earlier, so those are still completed. If the
  // connection is not up yet, endIfDone does nothing now and resume asks again once it is.
  _core->onIo(forAttempt, [](Core& core) {
    core.endRequested = true;
    core.endIfDone();
  });
}

void TcpSocket::readData(double timeout, long tag) {
  Read read;
  read.timeout = timeout;
  read.tag = tag;
  // Without a live attempt the request is dropped: no error and no event for its tag.
  if (auto forAttempt = _core->attemptTakingRequests())
    _core->onIo(*forAttempt, [read = std::move(read)](Core& core) mutable { core.addRead(std::move(read)); });
}

void TcpSocket::readDataToLength(std::size_t length, double timeout, long tag) {
  if (length == 0) return;
  Read read;
  read.kind = Read::Kind::Length;
  read.length = length;
  read.timeout = timeout;
  read.tag = tag;
  if (auto forAttempt = _core->attemptTakingRequests())
    _core->onIo(*forAttempt, [read = std::move(read)](Core& core) mutable { core.addRead(std::move(read)); });
}

void TcpSocket::readDataToData(const Data& separator, double timeout, long tag, std::size_t maxLength) {
  // An empty separator would match at once with no bytes.
  if (separator.empty()) return;
  Read read;
  read.kind = Read::Kind::Separator;
  read.separator = separator;
  // A limit shorter than the separator could never be met, so it is raised: a limit of 0 with a
  // 4-byte separator becomes 4.
  read.maxLength = std::max(maxLength, separator.size());
  read.timeout = timeout;
  read.tag = tag;
  if (auto forAttempt = _core->attemptTakingRequests())
    _core->onIo(*forAttempt, [read = std::move(read)](Core& core) mutable { core.addRead(std::move(read)); });
}

void TcpSocket::writeData(Data data, double timeout, long tag) {
  writeData(std::make_shared<const Data>(std::move(data)), timeout, tag);
}

void TcpSocket::writeData(std::shared_ptr<const Data> data, double timeout, long tag) {
  const auto forAttempt = _core->attemptTakingRequests();
  if (!forAttempt || !data) return;
  const std::size_t size = data->size();
  // Counted at once, so that a caller that writes faster than the peer reads sees what waits.
  _core->unsentWriteBytes.fetch_add(size, std::memory_order_relaxed);
  Write write;
  write.data = std::move(data);
  write.timeout = timeout;
  write.tag = tag;
  asio::post(_core->io, [core = _core, attempt = *forAttempt, write = std::move(write), size]() mutable {
    if (core->isCurrent(attempt)) {
      core->addWrite(std::move(write));
    } else {
      core->unsentWriteBytes.fetch_sub(size, std::memory_order_relaxed);
    }
  });
}

// Relaxed order is enough, as the count stands alone and no other data is read on the strength of
// it.
std::size_t TcpSocket::unsentWriteByteCount() const { return _core->unsentWriteBytes.load(std::memory_order_relaxed); }

// Host and port asked for separately may come from different moments; connectedAddress gives both
// in one copy.
std::string TcpSocket::connectedHost() const { return SocketAddress::host(connectedAddress()); }

std::uint16_t TcpSocket::connectedPort() const { return SocketAddress::port(connectedAddress()); }

Data TcpSocket::connectedAddress() const { return _core->remoteAddressCopy(); }

std::string TcpSocket::localHost() const {
  std::lock_guard lock(_core->mutex);
  return SocketAddress::host(_core->localAddress);
}

std::uint16_t TcpSocket::localPort() const {
  std::lock_guard lock(_core->mutex);
  return SocketAddress::port(_core->localAddress);
}

std::string TcpSocket::hostFromAddress(const Data& address) { return SocketAddress::host(address); }

std::uint16_t TcpSocket::portFromAddress(const Data& address) { return SocketAddress::port(address); }

}  // namespace sockets
