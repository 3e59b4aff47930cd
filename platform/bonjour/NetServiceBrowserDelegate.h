#pragma once
// What a service browser tells its delegate, on the main thread.

#include <memory>

#include "foundation/Value.h"

namespace bonjour {

class NetService;
class NetServiceBrowser;

class NetServiceBrowserDelegate {
 public:
  virtual ~NetServiceBrowserDelegate() = default;

  // A service appeared (once per name, however many interfaces carry it).
  virtual void netServiceBrowserDidFindService(NetServiceBrowser& browser, std::shared_ptr<NetService> service,
                                               bool moreComing) {
    (void)browser, (void)service, (void)moreComing;
  }
  // A service went away; `service` is a new object with the name of the one found.
  virtual void netServiceBrowserDidRemoveService(NetServiceBrowser& browser, std::shared_ptr<NetService> service,
                                                 bool moreComing) {
    (void)browser, (void)service, (void)moreComing;
  }
  // The search cannot run (no daemon, bad type); with no daemon it starts once the daemon comes.
  virtual void netServiceBrowserDidNotSearch(NetServiceBrowser& browser, const foundation::Dictionary& errorDict) {
    (void)browser, (void)errorDict;
  }
  virtual void netServiceBrowserDidStopSearch(NetServiceBrowser& browser) { (void)browser; }
};

}  // namespace bonjour
