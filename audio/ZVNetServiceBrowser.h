#pragma once
// A Bonjour service browser whose delegate hears of a service only once it has proved reachable:
// each service found is resolved, its addresses are tried in turn with a TCP connection, and it is
// reported discovered when one connects and lost when a later test finds no address that answers.
// With `keepLostServicesIfReachable`, a service that Bonjour reports gone is tested again instead
// of being reported lost. All state lives on the work queue "ZVNetServiceWorkQueue"; Bonjour's
// callbacks (main thread) are handed over to it, the sockets report on it, and the delegate hears
// on the main queue.

#include <map>
#include <memory>
#include <string>

#include "audio/ServiceDiscoveryState.h"
#include "audio/ZVNetServiceBrowserDelegate.h"
#include "bonjour/NetServiceBrowser.h"
#include "foundation/DispatchQueue.h"
#include "sockets/TcpSocketDelegate.h"

namespace quellora {

class ZVNetServiceBrowser : public bonjour::NetServiceBrowserDelegate,
                            public bonjour::NetServiceDelegate,
                            public sockets::TcpSocketDelegate,
                            public std::enable_shared_from_this<ZVNetServiceBrowser> {
 public:
  static constexpr double kDefaultAddressResolutionTimeout = 20.0;
  static constexpr double kTestConnectionTimeout = 1.5;

  static std::shared_ptr<ZVNetServiceBrowser> create();
  ~ZVNetServiceBrowser() override;  // stops the browse

  void searchForServicesOfType(const std::string& type, const std::string& domain);
  void stop();
  // Tests every known service again whose test is not under way (main thread).
  void recheckReachability();

  std::shared_ptr<ZVNetServiceBrowserDelegate> delegate() const;
  void setDelegate(const std::shared_ptr<ZVNetServiceBrowserDelegate>& delegate);
  bool keepLostServicesIfReachable() const;
  void setKeepLostServicesIfReachable(bool keep);
  float addressResolutionTimeout() const;
  void setAddressResolutionTimeout(float seconds);

  // Bonjour browser and service callbacks (main thread).
  void netServiceBrowserDidFindService(bonjour::NetServiceBrowser&, std::shared_ptr<bonjour::NetService> service,
                                       bool moreComing) override;
  void netServiceBrowserDidRemoveService(bonjour::NetServiceBrowser&, std::shared_ptr<bonjour::NetService> service,
                                         bool moreComing) override;
  void netServiceBrowserDidNotSearch(bonjour::NetServiceBrowser&, const foundation::Dictionary& errorDict) override;
  void netServiceBrowserDidStopSearch(bonjour::NetServiceBrowser&) override;
  void netServiceDidResolveAddress(bonjour::NetService& service) override;
  void netServiceDidStop(bonjour::NetService& service) override;
  void netServiceDidNotResolve(bonjour::NetService& service, const foundation::Dictionary& errorDict) override;

  // Test socket callbacks (work queue).
  void socketDidConnectToHost(sockets::TcpSocket& socket, const std::string& host, std::uint16_t port) override;
  void socketDidDisconnect(sockets::TcpSocket& socket, const std::optional<foundation::Error>& error) override;

  ZVNetServiceBrowser(const ZVNetServiceBrowser&) = delete;
  ZVNetServiceBrowser& operator=(const ZVNetServiceBrowser&) = delete;

 private:
  ZVNetServiceBrowser();

  // Runs `work` on the work queue while this browser lives.
  void onWorkQueue(std::function<void(ZVNetServiceBrowser&)> work);
  void reportToDelegate(bool discovered, const std::shared_ptr<bonjour::NetService>& service);

  void _netServiceWasDiscovered(const std::shared_ptr<bonjour::NetService>& service);
  void _netServiceWasLost(const std::shared_ptr<bonjour::NetService>& service);
  void _netServiceDidResolveAddress(const std::string& name);
  void _netServiceDidStop(const std::string& name);
  void _testReachability(ServiceDiscoveryState& state, const std::string& name);
  void _testNextAddress(ServiceDiscoveryState& state);
  void _finishDiscovery(ServiceDiscoveryState& state);
  ServiceDiscoveryState* stateNamed(const std::string& name);

  // Declared first: it outlives the sockets that report on it.
  std::shared_ptr<foundation::DispatchQueue> _workQueue;
  std::shared_ptr<bonjour::NetServiceBrowser> _serviceBrowser;
  std::map<std::string, ServiceDiscoveryState> _discoveredServices;  // work queue; never shrinks

  mutable std::mutex _settingsMutex;
  std::weak_ptr<ZVNetServiceBrowserDelegate> _delegate;
  bool _keepLostServicesIfReachable = false;
  float _addressResolutionTimeout = static_cast<float>(kDefaultAddressResolutionTimeout);
};

}  // namespace quellora
