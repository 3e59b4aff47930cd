/*
 * Browses for services of one type through Avahi and tells the delegate as they come and go. Avahi
 * reports a service once per interface and protocol; State gathers these sightings by name, so the
 * delegate hears of a service at its first sighting and of its removal after its last. When the
 * daemon goes away, the entries are kept but marked stale, and those not seen again within a grace
 * period after its return are reported removed. Searches, callbacks and timers work on this state
 * under the connection's lock, while the delegate pointer has a mutex of its own.
 */
#include "NetServiceBrowser.h"

#include <avahi-client/lookup.h>
#include <avahi-common/error.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

#include "AvahiConnection.h"
#include "BonjourSupport.h"
#include "bonjour/NetService.h"
#include "foundation/DispatchQueue.h"
#include "foundation/SystemLog.h"
#include "sockets/DelegateDelivery.h"

namespace bonjour {

// Everything but the delegate under the connection's lock.
struct NetServiceBrowser::State : AvahiConnection::Listener, std::enable_shared_from_this<NetServiceBrowser::State> {
  // How long after the daemon's return a stale service may take to be seen again before it is
  // reported removed.
  static constexpr std::chrono::seconds kStaleGrace{5};

  // What is known of one service name: where it is seen now, and the object given to the delegate.
  // The instance list is shared with that NetService, so it must be changed in place and not
  // replaced.
  struct Entry {
    NetService::InstanceList instances = std::make_shared<std::vector<NetService::Instance>>();
    std::weak_ptr<NetService> service;  // the one handed to the delegate, while it lives
    bool stale = false;  // found before the daemon went away, not seen since
  };

  std::weak_ptr<NetServiceBrowser> owner;
  mutable std::mutex delegateMutex;
  std::weak_ptr<NetServiceBrowserDelegate> delegate;

  bool searching = false;
  std::string type;    // as the caller wrote them: "_raop._tcp.", "local."
  std::string domain;
  AvahiServiceBrowser* browser = nullptr;
  std::map<std::string, Entry> services;
  // Raised at the daemon's return, at a new search and at stop(). A grace timer acts only if the
  // number is still the one it was started with.
  std::uint64_t reconnections = 0;

  // Avahi holds `this` as a raw callback context, so the browser must be freed under the lock
  // before the State goes.
  ~State() override {
    AvahiConnection::shared().perform([this](AvahiClient*) { freeBrowser(); });
  }

  template <class Call>
  void deliver(Call call) {
    sockets::deliverToDelegate(foundation::DispatchQueue::main(), owner, std::move(call));
  }

  void freeBrowser() {
    if (browser) avahi_service_browser_free(browser);
    browser = nullptr;
  }

  void avahiConnectionDidChange(bool running) override {
    if (!searching) return;
    if (!running) {
      freeBrowser();
      // The entries stay, so a short restart of the daemon does not make services vanish and
      // reappear for the delegate. Their instances belong to the old connection and are cleared;
      // new sightings fill the lists again.
      for (auto& [name, entry] : services) {
        entry.stale = true;
        entry.instances->clear();
      }
      return;
    }
    AvahiConnection::shared().perform([this](AvahiClient* client) { startBrowsing(client); });
    // Services still there are seen again within moments (their owners publish them anew); the
    // others are reported gone after a grace period.
    foundation::DispatchQueue::main().after(kStaleGrace, [weak = weak_from_this(), generation = ++reconnections] {
      if (auto self = weak.lock())
        AvahiConnection::shared().perform([&](AvahiClient*) {
          // If the daemon returns twice within five seconds, the first timer holds 1 while the
          // counter is 2, so only the second one drops stale entries, and the services get their
          // full grace period.
          if (generation == self->reconnections) self->dropStale();
        });
    });
  }

  // Replaces a search under way without calling the delegate for the old one: neither a stop nor
  // removals are reported.
  void start(AvahiClient* client, std::string newType, std::string newDomain) {
    freeBrowser();
    ++reconnections;  // a new search has no stale services
    services.clear();
    type = std::move(newType);
    domain = std::move(newDomain);
    searching = true;
    startBrowsing(client);
  }

  // Expects `browser` to be null already, since it overwrites the pointer; start() and the loss of
  // the daemon both free it first.
  void startBrowsing(AvahiClient* client) {
    if (!client) {
      // `searching` stays true, so the search begins by itself when the daemon appears, even
      // though the delegate is told of the failure now.
      notSearching(kNoDaemon, AvahiConnection::shared().lastError());
      return;
    }
    browser = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, withoutFinalDot(type).c_str(),
                                        withoutFinalDot(domain).c_str(), static_cast<AvahiLookupFlags>(0),
                                        &State::browserCallback, this);
    if (!browser) {
      // Avahi refused the request itself, so the search is over and a returning daemon does not
      // repeat it.
      searching = false;
      notSearching(NetService::kBadArgumentError, avahi_strerror(avahi_client_errno(client)));
    }
  }

  static constexpr NetService::ErrorCode kNoDaemon = NetService::kNotFoundError;

  void notSearching(NetService::ErrorCode code, const std::string& text) {
    foundation::SystemLog::log(4, "Bonjour: cannot browse for " + type + " in " + domain + ": " + text);
    deliver([error = errorDictionary(code, text)](NetServiceBrowser& b, NetServiceBrowserDelegate& d) {
      d.netServiceBrowserDidNotSearch(b, error);
    });
  }

  static void browserCallback(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                              AvahiBrowserEvent event, const char* name, const char*, const char*,
                              AvahiLookupResultFlags, void* context) {
    AvahiConnection::CallbackScope scope;
    auto& self = *static_cast<State*>(context);
    switch (event) {
      case AVAHI_BROWSER_NEW:
        if (name) self.added(name, {interface, protocol});
        break;
      case AVAHI_BROWSER_REMOVE:
        if (name) self.removed(name, {interface, protocol});
        break;
      case AVAHI_BROWSER_FAILURE: {
        // Read before freeBrowser(), because the error is reached through the browser's client.
        const int error = avahi_client_errno(avahi_service_browser_get_client(self.browser));
        self.freeBrowser();
        self.searching = false;
        self.notSearching(NetService::kUnknownError, avahi_strerror(error));
        break;
      }
      default:
        break;
    }
  }

  // Example: "Kitchen" seen on interface 2 over IPv4 and then over IPv6 gives one entry with two
  // instances and one call to the delegate.
  void added(const std::string& name, NetService::Instance instance) {
    auto [it, isNew] = services.try_emplace(name);
    Entry& entry = it->second;
    entry.instances->push_back(instance);
    if (!isNew) {  // known already: seen on one more interface, or back after the daemon's return
      entry.stale = false;
      // The instance is in the shared list already; this call lets a resolution under way look
      // there as well.
      if (auto service = entry.service.lock()) service->browserDidAddInstance(instance);
      return;
    }
    auto service = NetService::found(domain, type, name, entry.instances);
    // Kept weakly, so the service lives on only if the delegate keeps it. The closure below holds
    // it until the delegate has been called.
    entry.service = service;
    deliver([service](NetServiceBrowser& b, NetServiceBrowserDelegate& d) {
      d.netServiceBrowserDidFindService(b, service, false);
    });
  }

  void removed(const std::string& name, NetService::Instance instance) {
    auto it = services.find(name);
    // A name that is not in the table, for example after a new search cleared it, is ignored.
    if (it == services.end()) return;
    auto& list = *it->second.instances;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const NetService::Instance& i) {
                                return i.interface == instance.interface && i.protocol == instance.protocol;
                              }),
               list.end());
    // With instances left the service is still reachable, so losing one of two interfaces is not
    // reported.
    if (list.empty()) reportRemoved(it);
  }

  void dropStale() {
    for (auto it = services.begin(); it != services.end();) {
      // reportRemoved() erases the entry and so invalidates `it`; the next position must be taken
      // beforehand.
      auto next = std::next(it);
      if (it->second.stale) reportRemoved(it);
      it = next;
    }
  }

  void reportRemoved(std::map<std::string, Entry>::iterator it) {
    // Made before the erase, which destroys `it->first`. This is a new object and not the one the
    // delegate got when the service was found, so a delegate must match by name, type and domain
    // and not by pointer.
    auto service = NetService::found(domain, type, it->first, nullptr);
    services.erase(it);
    deliver([service](NetServiceBrowser& b, NetServiceBrowserDelegate& d) {
      d.netServiceBrowserDidRemoveService(b, service, false);
    });
  }
};

std::shared_ptr<NetServiceBrowser> NetServiceBrowser::create(std::weak_ptr<NetServiceBrowserDelegate> delegate) {
  std::shared_ptr<NetServiceBrowser> browser(new NetServiceBrowser);
  browser->_state = std::make_shared<State>();
  browser->_state->owner = browser;
  browser->_state->delegate = std::move(delegate);
  // Registered last, when the State is complete, as the connection may call it from then on.
  AvahiConnection::shared().addListener(browser->_state);
  return browser;
}

NetServiceBrowser::~NetServiceBrowser() = default;

std::shared_ptr<NetServiceBrowserDelegate> NetServiceBrowser::delegate() const {
  std::lock_guard lock(_state->delegateMutex);
  return _state->delegate.lock();
}

void NetServiceBrowser::setDelegate(std::weak_ptr<NetServiceBrowserDelegate> delegate) {
  std::lock_guard lock(_state->delegateMutex);
  _state->delegate = std::move(delegate);
}

void NetServiceBrowser::searchForServicesOfType(const std::string& type, const std::string& domain) {
  AvahiConnection::shared().perform(
      [&](AvahiClient* client) { _state->start(client, withFinalDot(type), withFinalDot(domain)); });
}

void NetServiceBrowser::stop() {
  AvahiConnection::shared().perform([&](AvahiClient*) {
    // Without a search under way the delegate is not called, so a second stop() is silent.
    if (!_state->searching) return;
    _state->searching = false;
    // Makes a grace timer still pending do nothing, also if a new search starts before it fires.
    ++_state->reconnections;
    _state->freeBrowser();
    _state->services.clear();
    _state->deliver([](NetServiceBrowser& b, NetServiceBrowserDelegate& d) { d.netServiceBrowserDidStopSearch(b); });
  });
}

}  // namespace bonjour
