#pragma once
// Host names the process learnt outside the system's resolver (multicast DNS names from service
// resolution), with their addresses. Connecting to a host name looks here first, so a service's
// ".local" host can be reached where the system resolver does not know multicast DNS.

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/Value.h"

namespace sockets {

class HostTable {
 public:
  static HostTable& shared();

  // Adds `address` (socket-address bytes; the port is ignored) to the host's list, once.
  void addAddress(const std::string& host, const foundation::Data& address);
  // The host's addresses in the order they were learnt, IPv6 ones first; empty for unknown hosts.
  // Names are compared without case and without a final dot.
  std::vector<foundation::Data> addresses(const std::string& host) const;

 private:
  mutable std::mutex _mutex;
  std::unordered_map<std::string, std::vector<foundation::Data>> _hosts;
};

}  // namespace sockets
