#include "audio/ZVNetServiceBrowser.h"

#include <chrono>
#include <vector>

#include "app/Logging.h"

namespace quellora {

std::shared_ptr<ZVNetServiceBrowser> ZVNetServiceBrowser::create() {
  std::shared_ptr<ZVNetServiceBrowser> browser(new ZVNetServiceBrowser);
  browser->_serviceBrowser = bonjour::NetServiceBrowser::create(browser->weak_from_this());
  return browser;
}

ZVNetServiceBrowser::ZVNetServiceBrowser() : _workQueue(foundation::DispatchQueue::serial("ZVNetServiceWorkQueue")) {}

ZVNetServiceBrowser::~ZVNetServiceBrowser() {
  stop();
  // The test sockets report on the work queue: they go before it.
  _discoveredServices.clear();
}

void ZVNetServiceBrowser::searchForServicesOfType(const std::string& type, const std::string& domain) {
  _serviceBrowser->searchForServicesOfType(type, domain);
}

void ZVNetServiceBrowser::stop() { _serviceBrowser->stop(); }

void ZVNetServiceBrowser::recheckReachability() {
  // The names are read on the work queue, where the dictionary changes.
  onWorkQueue([](ZVNetServiceBrowser& self) {
    std::vector<std::string> names;
    for (const auto& [name, state] : self._discoveredServices) names.push_back(name);
    for (const std::string& name : names) {
      if (self._discoveredServices.at(name).inProgress()) continue;
      self.onWorkQueue([name](ZVNetServiceBrowser& browser) {
        if (ServiceDiscoveryState* state = browser.stateNamed(name)) browser._testReachability(*state, name);
      });
    }
  });
}

std::shared_ptr<ZVNetServiceBrowserDelegate> ZVNetServiceBrowser::delegate() const {
  std::lock_guard lock(_settingsMutex);
  return _delegate.lock();
}

void ZVNetServiceBrowser::setDelegate(const std::shared_ptr<ZVNetServiceBrowserDelegate>& delegate) {
  std::lock_guard lock(_settingsMutex);
  _delegate = delegate;
}

bool ZVNetServiceBrowser::keepLostServicesIfReachable() const {
  std::lock_guard lock(_settingsMutex);
  return _keepLostServicesIfReachable;
}

void ZVNetServiceBrowser::setKeepLostServicesIfReachable(bool keep) {
  std::lock_guard lock(_settingsMutex);
  _keepLostServicesIfReachable = keep;
}

float ZVNetServiceBrowser::addressResolutionTimeout() const {
  std::lock_guard lock(_settingsMutex);
  return _addressResolutionTimeout;
}

void ZVNetServiceBrowser::setAddressResolutionTimeout(float seconds) {
  std::lock_guard lock(_settingsMutex);
  _addressResolutionTimeout = seconds;
}

// --- Bonjour callbacks, main thread ---------------------------------------------------------------

void ZVNetServiceBrowser::netServiceBrowserDidFindService(bonjour::NetServiceBrowser&,
                                                          std::shared_ptr<bonjour::NetService> service, bool) {
  onWorkQueue([service](ZVNetServiceBrowser& self) { self._netServiceWasDiscovered(service); });
}

void ZVNetServiceBrowser::netServiceBrowserDidRemoveService(bonjour::NetServiceBrowser&,
                                                            std::shared_ptr<bonjour::NetService> service, bool) {
  onWorkQueue([service](ZVNetServiceBrowser& self) { self._netServiceWasLost(service); });
}

void ZVNetServiceBrowser::netServiceBrowserDidNotSearch(bonjour::NetServiceBrowser&, const foundation::Dictionary&) {
  LogMessage(5, "-[ZVNetServiceBrowser netServiceBrowser:didNotSearch:]");
}

void ZVNetServiceBrowser::netServiceBrowserDidStopSearch(bonjour::NetServiceBrowser&) {
  LogMessage(5, "-[ZVNetServiceBrowser netServiceBrowserDidStopSearch:]");
}

void ZVNetServiceBrowser::netServiceDidResolveAddress(bonjour::NetService& service) {
  onWorkQueue([name = service.name()](ZVNetServiceBrowser& self) { self._netServiceDidResolveAddress(name); });
}

void ZVNetServiceBrowser::netServiceDidStop(bonjour::NetService& service) {
  onWorkQueue([name = service.name()](ZVNetServiceBrowser& self) { self._netServiceDidStop(name); });
}

void ZVNetServiceBrowser::netServiceDidNotResolve(bonjour::NetService&, const foundation::Dictionary&) {
  LogMessage(5, "-[ZVNetServiceBrowser netService:didNotResolve:]");
}

// --- test socket callbacks, work queue -------------------------------------------------------------

void ZVNetServiceBrowser::socketDidConnectToHost(sockets::TcpSocket& socket, const std::string&, std::uint16_t) {
  const std::string name = socket.userData().stringValue().value_or("");
  ServiceDiscoveryState* state = stateNamed(name);
  if (!state) return;
  state->isReachable = true;
  _finishDiscovery(*state);
}

void ZVNetServiceBrowser::socketDidDisconnect(sockets::TcpSocket& socket, const std::optional<foundation::Error>&) {
  const std::string name = socket.userData().stringValue().value_or("");
  ServiceDiscoveryState* state = stateNamed(name);
  if (state && state->inProgress()) _testNextAddress(*state);
}

// --- the reachability logic, work queue ------------------------------------------------------------

void ZVNetServiceBrowser::_netServiceWasDiscovered(const std::shared_ptr<bonjour::NetService>& service) {
  const std::string name = service->name();
  ServiceDiscoveryState* state = stateNamed(name);
  if (state && state->status != ServiceDiscoveryState::kOffline) {
    LogMessage(5, "[ZVNetServiceBrowser] Ignoring previously discovered service %@", name);
    return;
  }
  LogMessage(5, "[ZVNetServiceBrowser] Discovered %@; starting resolve", name);
  if (!state) state = &_discoveredServices[name];
  state->netService = service;
  state->status = ServiceDiscoveryState::kResolving;
  service->setDelegate(weak_from_this());
  service->resolveWithTimeout(addressResolutionTimeout());
}

void ZVNetServiceBrowser::_netServiceDidResolveAddress(const std::string& name) {
  LogMessage(5, "[ZVNetServiceBrowser] Resolved %@; testing reachability", name);
  ServiceDiscoveryState* state = stateNamed(name);
  // A test under way goes on to the newly resolved address by itself.
  if (state && !state->inProgress()) _testReachability(*state, name);
}

void ZVNetServiceBrowser::_netServiceDidStop(const std::string& name) {
  ServiceDiscoveryState* state = stateNamed(name);
  if (!state) return;
  // A test under way (a late address, a re-check) settles the service when it ends: settling now
  // would take an unanswered test for an unreachable service.
  if (state->inProgress()) {
    if (state->status == ServiceDiscoveryState::kResolving) state->status = ServiceDiscoveryState::kOffline;
    return;
  }
  _finishDiscovery(*state);
}

void ZVNetServiceBrowser::_testReachability(ServiceDiscoveryState& state, const std::string& name) {
  if (!state.testSocket) {
    state.testSocket = sockets::TcpSocket::create(weak_from_this(), *_workQueue);
    state.testSocket->setUserData(foundation::Value(name));
  }
  state.isReachable = false;
  state.testAddressIndex = 0;
  _testNextAddress(state);
}

void ZVNetServiceBrowser::_testNextAddress(ServiceDiscoveryState& state) {
  const std::vector<foundation::Data> addresses = state.netService->addresses();
  while (!state.isReachable && state.testAddressIndex < addresses.size()) {
    const foundation::Data& address = addresses[state.testAddressIndex];
    ++state.testAddressIndex;
    // Accepted: the connect or disconnect callback goes on from here.
    if (state.testSocket->connectToAddress(address, kTestConnectionTimeout)) return;
  }
  // A first resolution is settled when it stops.
  if (state.status != ServiceDiscoveryState::kResolving) {
    _finishDiscovery(state);
  } else {
    state.testSocket.reset();
  }
}

void ZVNetServiceBrowser::_finishDiscovery(ServiceDiscoveryState& state) {
  state.testSocket.reset();
  const std::string name = state.netService->name();
  if (!state.isReachable && state.status == ServiceDiscoveryState::kOnline) {
    LogMessage(5, "[ZVNetServiceBrowser] %@ is now offline", name);
    reportToDelegate(false, state.netService);
  }
  if (state.isReachable && state.status != ServiceDiscoveryState::kOnline) {
    LogMessage(5, "[ZVNetServiceBrowser] %@ is now online", name);
    reportToDelegate(true, state.netService);
  }
  state.status = state.isReachable ? ServiceDiscoveryState::kOnline : ServiceDiscoveryState::kOffline;
}

void ZVNetServiceBrowser::_netServiceWasLost(const std::shared_ptr<bonjour::NetService>& service) {
  const std::string name = service->name();
  LogMessage(5, "[ZVNetServiceBrowser] %@ reported as lost", name);
  ServiceDiscoveryState* state = stateNamed(name);
  if (!state) return;
  if (keepLostServicesIfReachable()) {
    _testReachability(*state, name);
    return;
  }
  state->status = ServiceDiscoveryState::kOffline;
  reportToDelegate(false, service);
}

// --- helpers -----------------------------------------------------------------------------------

ServiceDiscoveryState* ZVNetServiceBrowser::stateNamed(const std::string& name) {
  auto found = _discoveredServices.find(name);
  return found == _discoveredServices.end() ? nullptr : &found->second;
}

void ZVNetServiceBrowser::onWorkQueue(std::function<void(ZVNetServiceBrowser&)> work) {
  _workQueue->async([weak = weak_from_this(), work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

void ZVNetServiceBrowser::reportToDelegate(bool discovered, const std::shared_ptr<bonjour::NetService>& service) {
  foundation::DispatchQueue::main().async([weak = weak_from_this(), discovered, service] {
    auto self = weak.lock();
    if (!self) return;
    auto delegate = self->delegate();
    if (!delegate) return;
    if (discovered) {
      delegate->netServiceBrowserDidDiscoverService(*self, service);
    } else {
      delegate->netServiceBrowserDidLoseService(*self, service);
    }
  });
}

}  // namespace quellora
