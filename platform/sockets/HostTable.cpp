/*
 * Keeps a process-wide map from normalized host names to addresses without ports, guarded by one
 * mutex. Adding and looking up build their keys the same way, so spellings that differ in case or
 * one final dot share an entry. Lookups sort a copy, outside the lock.
 */
#include "HostTable.h"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>

#include "SocketAddress.h"

namespace sockets {

namespace {

std::string hostKey(std::string host) {
  if (!host.empty() && host.back() == '.') host.pop_back();
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  return host;
}

}  // namespace

HostTable& HostTable::shared() {
  // Never deleted, so it stays usable while other static objects are destroyed at exit.
  static HostTable* const table = new HostTable;
  return *table;
}

void HostTable::addAddress(const std::string& host, const foundation::Data& address) {
  if (SocketAddress::family(address) == AF_UNSPEC) return;
  foundation::Data withoutPort = address;
  // Bytes 2 and 3 hold the port; with them zeroed, one address learnt with two ports is stored
  // once.
  withoutPort[2] = withoutPort[3] = 0;
  std::lock_guard lock(_mutex);
  auto& list = _hosts[hostKey(host)];
  if (std::find(list.begin(), list.end(), withoutPort) == list.end()) list.push_back(std::move(withoutPort));
}

std::vector<foundation::Data> HostTable::addresses(const std::string& host) const {
  std::vector<foundation::Data> result;
  {
    std::lock_guard lock(_mutex);
    auto found = _hosts.find(hostKey(host));
    if (found != _hosts.end()) result = found->second;
  }
  // Stable, so the learnt order survives within each family.
  std::stable_partition(result.begin(), result.end(),
                        [](const foundation::Data& a) { return SocketAddress::family(a) == AF_INET6; });
  return result;
}

}  // namespace sockets
