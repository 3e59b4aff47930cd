#pragma once
// Browses for DNS-SD services of one type in one domain ("_raop._tcp." in "local."), on Avahi.
// Delegate calls come on the main thread; none after the owner released the browser. A search
// made while no daemon runs reports `netServiceBrowserDidNotSearch` and starts when the daemon
// comes; when the daemon goes away and comes back, services still there are not reported again
// and those gone are reported removed.

#include <memory>
#include <string>

#include "bonjour/NetServiceBrowserDelegate.h"

namespace bonjour {

class NetServiceBrowser : public std::enable_shared_from_this<NetServiceBrowser> {
 public:
  static std::shared_ptr<NetServiceBrowser> create(std::weak_ptr<NetServiceBrowserDelegate> delegate = {});
  ~NetServiceBrowser();  // stops, silently

  std::shared_ptr<NetServiceBrowserDelegate> delegate() const;
  void setDelegate(std::weak_ptr<NetServiceBrowserDelegate> delegate);

  // Replaces a search under way.
  void searchForServicesOfType(const std::string& type, const std::string& domain);
  // Ends the search (`netServiceBrowserDidStopSearch`).
  void stop();

  NetServiceBrowser(const NetServiceBrowser&) = delete;
  NetServiceBrowser& operator=(const NetServiceBrowser&) = delete;

  struct State;

 private:
  NetServiceBrowser() = default;
  std::shared_ptr<State> _state;
};

}  // namespace bonjour
