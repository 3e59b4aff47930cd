#pragma once
// What the reachability-tested service browser reports, on the main queue.

#include <memory>

namespace bonjour {
class NetService;
}

namespace quellora {

class ZVNetServiceBrowser;

class ZVNetServiceBrowserDelegate {
 public:
  // A service answered a test connection (first time, or again after it was offline).
  virtual void netServiceBrowserDidDiscoverService(ZVNetServiceBrowser&, const std::shared_ptr<bonjour::NetService>&) {}
  // A service that was online answers no more (or Bonjour removed it, when lost services are not kept).
  virtual void netServiceBrowserDidLoseService(ZVNetServiceBrowser&, const std::shared_ptr<bonjour::NetService>&) {}

 protected:
  ~ZVNetServiceBrowserDelegate() = default;  // not owned by the browser
};

}  // namespace quellora
