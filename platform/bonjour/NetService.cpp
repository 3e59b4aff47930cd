/*
 * Resolves and publishes DNS-SD services through Avahi, with NetService as a thin front to a State
 * that does the work. Its calls enter AvahiConnection::perform, which supplies the lock and the
 * client; State then creates resolvers or an entry group, and Avahi reports back through static
 * callbacks that receive the State as a raw pointer. Results are stored under `mutex` for
 * accessors on other threads, and the delegate is told through the main queue. Where both locks
 * are needed, the connection's comes first and `mutex` second. State also listens to the
 * connection, which is how a publication returns with the daemon.
 */
#include "NetService.h"

#include <arpa/inet.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "AvahiConnection.h"
#include "BonjourSupport.h"
#include "foundation/DispatchQueue.h"
#include "foundation/SystemLog.h"
#include "sockets/DelegateDelivery.h"
#include "sockets/HostTable.h"
#include "sockets/SocketAddress.h"

namespace bonjour {

using foundation::Data;

namespace {

// Builds the socket-address bytes for one resolved address. Avahi gives the address in network
// byte order, so it is copied as it stands, while the port comes in host order and goes through
// htons. If fromSystem yields nothing, the result is an empty Data.
Data addressBytes(const AvahiAddress& address, std::uint16_t port, AvahiIfIndex interface) {
  if (address.proto == AVAHI_PROTO_INET) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    v4.sin_addr.s_addr = address.data.ipv4.address;
    return sockets::SocketAddress::fromSystem(reinterpret_cast<sockaddr*>(&v4), sizeof v4).value_or(Data{});
  }
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(port);
  std::memcpy(&v6.sin6_addr, address.data.ipv6.address, 16);
  // A link-local IPv6 address is ambiguous without its interface, so the interface index becomes
  // the scope: seen on interface 3, it gets scope id 3. Other addresses keep scope 0.
  if (IN6_IS_ADDR_LINKLOCAL(&v6.sin6_addr) && interface > 0) v6.sin6_scope_id = static_cast<uint32_t>(interface);
  return sockets::SocketAddress::fromSystem(reinterpret_cast<sockaddr*>(&v6), sizeof v6).value_or(Data{});
}

Data txtRecord(AvahiStringList* list) {
  // With a null buffer Avahi returns the size needed; the second call then fills a buffer of that
  // size.
  Data bytes(avahi_string_list_serialize(list, nullptr, 0));
  avahi_string_list_serialize(list, bytes.data(), bytes.size());
  return bytes;
}

}  // namespace

// Data fields under `mutex` (any thread); Avahi objects and the flags beside them under the
// connection's lock.
struct NetService::State : AvahiConnection::Listener, std::enable_shared_from_this<State> {
  // Weak because the NetService owns this State; a strong pointer back would keep both alive for
  // good.
  std::weak_ptr<NetService> owner;

  mutable std::mutex mutex;
  std::weak_ptr<NetServiceDelegate> delegate;
  std::string name;
  std::string type;
  std::string domain;
  std::string hostName;
  int port = -1;
  std::vector<Data> addresses;
  Data txt;

  // Under the connection's lock.
  InstanceList instances;  // null for a service of our own
  std::vector<AvahiServiceResolver*> resolvers;
  // Failures counted in the current resolution; once they equal resolvers.size(), no resolver is
  // left to wait for.
  std::size_t failedResolvers = 0;
  bool resolving = false;
  // Raised at the start of a resolution, so that the timer of an earlier one can tell it has been
  // replaced.
  std::uint64_t resolution = 0;
  AvahiEntryGroup* group = nullptr;
  // Set by publish() and cleared by stop(). It outlives `group`, which is lost with the daemon,
  // and so tells whether to register again when the daemon returns.
  bool wantPublished = false;

  // Avahi holds `this` as a raw callback context, so its objects must be freed under the lock
  // before the State's memory goes; otherwise a callback could reach a dead State.
  ~State() override {
    AvahiConnection::shared().perform([this](AvahiClient*) {
      freeResolvers();
      freeGroup();
    });
  }

  template <class Call>
  void deliver(Call call) {
    sockets::deliverToDelegate(foundation::DispatchQueue::main(), owner, std::move(call));
  }

  // Takes `mutex`, which is not recursive, so a caller must not hold it already.
  std::string nameCopy() const {
    std::lock_guard lock(mutex);
    return name;
  }

  void avahiConnectionDidChange(bool running) override {
    // `wantPublished` and `resolving` are left as they are: the first brings the publication back,
    // the second lets the pending time-out still give the delegate an answer.
    if (!running) {
      // The old client's objects go with it; a publication comes back with the daemon.
      freeResolvers();
      freeGroup();
      return;
    }
    if (wantPublished) AvahiConnection::shared().perform([this](AvahiClient* client) { registerService(client); });
  }

  // --- resolving -------------------------------------------------------------------------------

  void freeResolvers() {
    for (AvahiServiceResolver* resolver : resolvers) avahi_service_resolver_free(resolver);
    resolvers.clear();
  }

  void startResolving(AvahiClient* client, double timeout) {
    freeResolvers();
    failedResolvers = 0;
    resolving = false;
    const std::uint64_t current = ++resolution;
    // Without a daemon the resolution ends here: `resolving` stays false and no timer is started,
    // so the delegate gets this one answer.
    if (!client) {
      notResolved(kNotFoundError, AvahiConnection::shared().lastError());
      return;
    }
    // Looks where the browser saw the service. With no list or an empty one, a single unspecified
    // instance lets Avahi look on all interfaces and protocols.
    const std::vector<Instance> where =
        instances && !instances->empty() ? *instances : std::vector<Instance>{{AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC}};
    for (const Instance& instance : where) addResolver(client, instance);
    // One resolver is enough to go on; this is an error only when Avahi refused them all.
    if (resolvers.empty()) {
      notResolved(kBadArgumentError, avahi_strerror(avahi_client_errno(client)));
      return;
    }
    resolving = true;
    // Nothing cancels this timer, so it carries the number of its resolution. Example: resolution
    // 1 with 5 seconds is replaced after 3 seconds by resolution 2; when the first timer fires, 1
    // differs from 2 and it does nothing. A negative timeout counts as 0, and the weak pointer
    // lets the State die in the meantime.
    foundation::DispatchQueue::main().after(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(std::max(timeout, 0.0))),
        [weak = weak_from_this(), current] {
          if (auto self = weak.lock()) self->resolutionTimedOut(current);
        });
  }

  void addResolver(AvahiClient* client, const Instance& instance) {
    std::string serviceName, serviceType, serviceDomain;
    {
      // The fields are copied so that `mutex` is not held across the Avahi call, and the copies
      // keep the c_str() pointers valid through it.
      std::lock_guard lock(mutex);
      serviceName = name;
      serviceType = withoutFinalDot(type);
      serviceDomain = withoutFinalDot(domain);
    }
    // The protocol is passed twice: first as the one to query over, then as the address family
    // wanted. A service seen over IPv4 is thus looked up for its IPv4 address.
    AvahiServiceResolver* resolver = avahi_service_resolver_new(
        client, instance.interface, instance.protocol, serviceName.c_str(), serviceType.c_str(), serviceDomain.c_str(),
        instance.protocol, static_cast<AvahiLookupFlags>(0), &State::resolverCallback, this);
    if (resolver) resolvers.push_back(resolver);
  }

  // Runs with the connection's lock held. A found event leaves the resolver alive and `resolving`
  // set, so more addresses can follow until the time-out; a failure ends the resolution early only
  // when no resolver is left and no address is known.
  static void resolverCallback(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                               const char*, const char*, const char*, const char* host, const AvahiAddress* address,
                               std::uint16_t port, AvahiStringList* txtList, AvahiLookupResultFlags, void* context) {
    AvahiConnection::CallbackScope scope;
    auto& self = *static_cast<State*>(context);
    if (event == AVAHI_RESOLVER_FOUND && address) {
      const Data bytes = addressBytes(*address, port, interface);
      const std::string fullHost = withFinalDot(host ? host : "");
      // Taught before the delegate is told, so a delegate that connects by host name at once finds
      // the address in the table.
      if (host) sockets::HostTable::shared().addAddress(fullHost, bytes);
      {
        std::lock_guard lock(self.mutex);
        // Host, port and TXT record take the latest answer, while addresses accumulate in the
        // order found. The same bytes reported twice are kept once, though the delegate is called
        // for both reports.
        self.hostName = fullHost;
        self.port = port;
        self.txt = txtRecord(txtList);
        if (std::find(self.addresses.begin(), self.addresses.end(), bytes) == self.addresses.end())
          self.addresses.push_back(bytes);
      }
      self.deliver([](NetService& s, NetServiceDelegate& d) { d.netServiceDidResolveAddress(s); });
      return;
    }
    // The count rises only on failure events. With two resolvers, the first failure gives 1 and
    // waits; the second gives 2, which equals resolvers.size(), and the outcome is decided below.
    if (event == AVAHI_RESOLVER_FAILURE && ++self.failedResolvers == self.resolvers.size()) {
      bool foundAny;
      {
        std::lock_guard lock(self.mutex);
        foundAny = !self.addresses.empty();
      }
      if (foundAny) return;  // settled at the time-out
      self.freeResolvers();
      self.resolving = false;
      self.notResolved(kNotFoundError, "Service not found");
    }
  }

  void resolutionTimedOut(std::uint64_t which) {
    AvahiConnection::shared().perform([&](AvahiClient*) {
      // Does nothing after stop(), after a resolution that already failed, or when a newer
      // resolution has taken over.
      if (!resolving || which != resolution) return;
      freeResolvers();
      resolving = false;
      bool foundAny;
      {
        std::lock_guard lock(mutex);
        foundAny = !addresses.empty();
      }
      // With an address known, the time-out is the normal end and is reported as a stop; without
      // one it is an error.
      if (foundAny) {
        deliver([](NetService& s, NetServiceDelegate& d) { d.netServiceDidStop(s); });
      } else {
        notResolved(kTimeoutError, "Timed out");
      }
    });
  }

  void notResolved(ErrorCode code, const std::string& text) {
    deliver([error = errorDictionary(code, text)](NetService& s, NetServiceDelegate& d) {
      d.netServiceDidNotResolve(s, error);
    });
  }

  // --- publishing ------------------------------------------------------------------------------

  void freeGroup() {
    if (group) avahi_entry_group_free(group);
    group = nullptr;
  }

  void registerService(AvahiClient* client) {
    // Frees the group of an earlier publish(), so that publishing twice does not leave two
    // registrations behind.
    freeGroup();
    if (!client) {
      // publish() has set `wantPublished` by now, so this failure does not give up: the service is
      // registered when the daemon appears.
      notPublished(kUnknownError, AvahiConnection::shared().lastError());
      return;
    }
    group = avahi_entry_group_new(client, &State::groupCallback, this);
    if (!group) {
      notPublished(kUnknownError, avahi_strerror(avahi_client_errno(client)));
      return;
    }
    addToGroup();
  }

  // Adds the service to `group` and commits it; `group` must exist and be empty. The fields are
  // copied first because rename() and notPublished() take `mutex` themselves and would deadlock if
  // it were still held here.
  void addToGroup() {
    std::string serviceName, serviceType, serviceDomain;
    int servicePort;
    {
      std::lock_guard lock(mutex);
      serviceName = name;
      serviceType = withoutFinalDot(type);
      serviceDomain = withoutFinalDot(domain);
      servicePort = port;
    }
    // The null host makes Avahi use this machine's own host name, and the last null ends an empty
    // list of TXT entries. Nothing is announced until the commit below.
    int result = avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                               static_cast<AvahiPublishFlags>(0), serviceName.c_str(),
                                               serviceType.c_str(), serviceDomain.c_str(), nullptr,
                                               static_cast<std::uint16_t>(servicePort), nullptr);
    // A clash the daemon already knows of shows up here at once; one discovered on the network
    // arrives later in groupCallback. Both lead to rename().
    if (result == AVAHI_ERR_COLLISION) {
      rename();
      return;
    }
    if (result >= 0) result = avahi_entry_group_commit(group);
    if (result < 0) {
      // The group is dropped but `wantPublished` stays set, so the daemon's next return brings
      // another attempt.
      freeGroup();
      notPublished(result == AVAHI_ERR_INVALID_SERVICE_NAME || result == AVAHI_ERR_INVALID_SERVICE_TYPE ||
                           result == AVAHI_ERR_INVALID_PORT
                       ? kBadArgumentError
                       : kUnknownError,
                   avahi_strerror(result));
    }
  }

  // Another host has the name: take the next alternative ("Name #2") and publish again.
  void rename() {
    {
      // Changed under `mutex` because name() may be read from another thread. From here on name()
      // returns the new name, which is how a delegate learns what was really published. Avahi
      // allocated the string, so avahi_free must release it.
      std::lock_guard lock(mutex);
      char* alternative = avahi_alternative_service_name(name.c_str());
      name = alternative;
      avahi_free(alternative);
    }
    // Empties the group so that the entry under the old name is not committed along with the new
    // one. If the new name clashes too, addToGroup() comes back here for the next alternative.
    avahi_entry_group_reset(group);
    addToGroup();
  }

  static void groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* context) {
    AvahiConnection::CallbackScope scope;
    auto& self = *static_cast<State*>(context);
    // Ignores events of a group that has been replaced. While `group` is still null, as during
    // avahi_entry_group_new, the event is let through.
    if (group != self.group && self.group) return;
    switch (state) {
      case AVAHI_ENTRY_GROUP_ESTABLISHED:
        // Success is reported here and not after the commit, since Avahi first has to check that
        // the name is unique on the network.
        self.deliver([](NetService& s, NetServiceDelegate& d) { d.netServiceDidPublish(s); });
        break;
      case AVAHI_ENTRY_GROUP_COLLISION:
        self.rename();
        break;
      case AVAHI_ENTRY_GROUP_FAILURE:
        self.notPublished(kUnknownError, avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
        break;
      default:
        break;
    }
  }

  // Logs and tells the delegate, but changes no state. It reads the name through nameCopy(), so
  // `mutex` must be free.
  void notPublished(ErrorCode code, const std::string& text) {
    foundation::SystemLog::log(4, "Bonjour: cannot publish \"" + nameCopy() + "\": " + text);
    deliver([error = errorDictionary(code, text)](NetService& s, NetServiceDelegate& d) {
      d.netServiceDidNotPublish(s, error);
    });
  }
};

// Final dots are added where missing, so "_raop._tcp" and "_raop._tcp." give the same type. The
// State is filled in before addListener makes it reachable from the event thread, which is why no
// lock is taken for the fields.
std::shared_ptr<NetService> NetService::create(std::string domain, std::string type, std::string name, int port) {
  std::shared_ptr<NetService> service(new NetService);
  service->_state = std::make_shared<State>();
  service->_state->owner = service;
  service->_state->domain = withFinalDot(std::move(domain));
  service->_state->type = withFinalDot(std::move(type));
  service->_state->name = std::move(name);
  service->_state->port = port;
  AvahiConnection::shared().addListener(service->_state);
  return service;
}

std::shared_ptr<NetService> NetService::found(std::string domain, std::string type, std::string name,
                                              InstanceList instances) {
  auto service = create(std::move(domain), std::move(type), std::move(name), -1);
  // Set under the connection's lock, as `instances` is guarded by it and the State is already a
  // listener. The list is shared with the browser, so later additions show here too.
  AvahiConnection::shared().perform([&](AvahiClient*) { service->_state->instances = std::move(instances); });
  return service;
}

std::shared_ptr<NetService> NetService::resolved(std::string domain, std::string type, std::string name,
                                                 std::string hostName, int port, std::vector<Data> addresses,
                                                 Data txtRecord) {
  auto service = create(std::move(domain), std::move(type), std::move(name), port);
  // create() has already registered the State as a listener, so the remaining fields are set under
  // `mutex`.
  std::lock_guard lock(service->_state->mutex);
  service->_state->hostName = std::move(hostName);
  service->_state->addresses = std::move(addresses);
  service->_state->txt = std::move(txtRecord);
  return service;
}

NetService::~NetService() = default;

std::shared_ptr<NetServiceDelegate> NetService::delegate() const {
  std::lock_guard lock(_state->mutex);
  // Null once the delegate is gone, as it is held weakly.
  return _state->delegate.lock();
}

void NetService::setDelegate(std::weak_ptr<NetServiceDelegate> delegate) {
  std::lock_guard lock(_state->mutex);
  _state->delegate = std::move(delegate);
}

std::string NetService::name() const { return _state->nameCopy(); }

std::string NetService::type() const {
  std::lock_guard lock(_state->mutex);
  return _state->type;
}

std::string NetService::domain() const {
  std::lock_guard lock(_state->mutex);
  return _state->domain;
}

std::string NetService::hostName() const {
  std::lock_guard lock(_state->mutex);
  return _state->hostName;
}

int NetService::port() const {
  std::lock_guard lock(_state->mutex);
  return _state->port;
}

std::vector<Data> NetService::addresses() const {
  std::lock_guard lock(_state->mutex);
  return _state->addresses;
}

Data NetService::TXTRecordData() const {
  std::lock_guard lock(_state->mutex);
  return _state->txt;
}

void NetService::resolveWithTimeout(double timeout) {
  AvahiConnection::shared().perform([&](AvahiClient* client) { _state->startResolving(client, timeout); });
}

void NetService::browserDidAddInstance(Instance instance) {
  AvahiConnection::shared().perform([&](AvahiClient* client) {
    // When no resolution is under way nothing is needed: the browser has put the instance in the
    // shared list, and the next resolution reads it there.
    if (_state->resolving && client) _state->addResolver(client, instance);
  });
}

void NetService::publish() {
  AvahiConnection::shared().perform([&](AvahiClient* client) {
    // Set before registering, so that the wish to publish survives a missing daemon.
    _state->wantPublished = true;
    _state->registerService(client);
  });
}

void NetService::stop() {
  AvahiConnection::shared().perform([&](AvahiClient*) {
    // Read before the flags are cleared. A stop with nothing under way, such as a second one in a
    // row, does not call the delegate.
    const bool active = _state->resolving || _state->wantPublished;
    _state->freeResolvers();
    _state->resolving = false;
    _state->freeGroup();
    _state->wantPublished = false;
    if (active) _state->deliver([](NetService& s, NetServiceDelegate& d) { d.netServiceDidStop(s); });
  });
}

// Walks the length-prefixed entries. Example: the bytes 3 "a=1" 1 "b" give "a" with the value "1"
// and "b" with an empty value.
std::map<std::string, Data> NetService::dictionaryFromTXTRecordData(const Data& txtRecord) {
  std::map<std::string, Data> entries;
  std::size_t at = 0;
  while (at < txtRecord.size()) {
    const std::size_t length = txtRecord[at++];
    // `at` is at most size() here, so the subtraction cannot wrap, as the sum `at + length`
    // compared with size() would not show more clearly.
    if (length > txtRecord.size() - at) break;  // a truncated entry ends the record
    const auto begin = txtRecord.begin() + static_cast<std::ptrdiff_t>(at);
    const auto end = begin + static_cast<std::ptrdiff_t>(length);
    at += length;
    const auto equals = std::find(begin, end, '=');
    // Covers "=x", which has no key, and a zero-length entry, where begin and end are the same.
    if (equals == begin) continue;
    // Splits at the first '=', so "k=a=b" gives the value "a=b". emplace leaves an existing key
    // alone, which makes the first of repeated keys win.
    entries.emplace(std::string(begin, equals), equals == end ? Data{} : Data(equals + 1, end));
  }
  return entries;
}

}  // namespace bonjour
