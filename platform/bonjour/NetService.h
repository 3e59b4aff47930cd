#pragma once
// A DNS-SD service: one found by a `NetServiceBrowser` (then resolved to its host, port,
// addresses and TXT record), or one of this program's own to publish. Names, types and domains
// read as the system's code writes them: "_raop._tcp.", "local.". On Avahi (see AvahiConnection).
// Delegate calls come on the main thread; none after the owner released the service. Accessors
// are safe from any thread.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Value.h"
#include "bonjour/NetServiceDelegate.h"

namespace bonjour {

class NetService : public std::enable_shared_from_this<NetService> {
 public:
  static constexpr const char* kErrorCodeKey = "NetServicesErrorCode";
  static constexpr const char* kErrorTextKey = "NetServicesErrorText";
  enum ErrorCode : int {
    kUnknownError = -72000,
    kCollisionError = -72001,
    kNotFoundError = -72002,
    kBadArgumentError = -72004,
    kTimeoutError = -72007,
  };

  // A service to publish on `port`.
  static std::shared_ptr<NetService> create(std::string domain, std::string type, std::string name, int port);
  ~NetService();

  std::shared_ptr<NetServiceDelegate> delegate() const;
  void setDelegate(std::weak_ptr<NetServiceDelegate> delegate);

  std::string name() const;
  std::string type() const;
  std::string domain() const;
  // Known once resolved ("speaker.local."); empty before.
  std::string hostName() const;
  // -1 before resolution for a found service.
  int port() const;
  // Socket-address bytes (sockets/SocketAddress.h), in the order they were found.
  std::vector<foundation::Data> addresses() const;
  // The TXT record in its wire form (length-prefixed strings); empty before resolution.
  foundation::Data TXTRecordData() const;

  // Looks the service up until `timeout` seconds have passed: `netServiceDidResolveAddress` for
  // each address found, then `netServiceDidStop` at the time-out (or `netServiceDidNotResolve`
  // when nothing was found). A new resolution replaces one under way. Resolved host names are
  // taught to the socket library (sockets/HostTable.h).
  void resolveWithTimeout(double timeout);
  // Publishes the service; kept published while the daemon goes away and comes back.
  void publish();
  // Ends a resolution or a publication (`netServiceDidStop`).
  void stop();

  // Key → value bytes of a TXT record; "key" alone gives empty bytes; the first of repeated keys
  // wins; entries without a key are skipped.
  static std::map<std::string, foundation::Data> dictionaryFromTXTRecordData(const foundation::Data& txtRecord);

  struct Instance {  // where the browser saw the service: interface and protocol indexes
    int interface;
    int protocol;
  };
  using InstanceList = std::shared_ptr<std::vector<Instance>>;

  // A service whose resolution is known already: host, port, addresses and TXT record as given.
  static std::shared_ptr<NetService> resolved(std::string domain, std::string type, std::string name,
                                              std::string hostName, int port, std::vector<foundation::Data> addresses,
                                              foundation::Data txtRecord);

  // A service the browser found, looked up on `instances` (which the browser keeps up to date).
  static std::shared_ptr<NetService> found(std::string domain, std::string type, std::string name,
                                           InstanceList instances);

  // The browser saw this service on one more interface: a resolution under way looks there too,
  // as a late interface's announcement can come seconds after the first.
  void browserDidAddInstance(Instance instance);

  NetService(const NetService&) = delete;
  NetService& operator=(const NetService&) = delete;

  struct State;

 private:
  NetService() = default;
  std::shared_ptr<State> _state;
};

}  // namespace bonjour
