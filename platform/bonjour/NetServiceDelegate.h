#pragma once
// What a service tells its delegate, on the main thread. Error dictionaries carry
// `NetService::kErrorCodeKey` (a `NetService::ErrorCode`) and `NetService::kErrorTextKey`.

#include "foundation/Value.h"

namespace bonjour {

class NetService;

class NetServiceDelegate {
 public:
  virtual ~NetServiceDelegate() = default;

  // An address (or a change of one) was found; `addresses()` has grown. May come more than once.
  virtual void netServiceDidResolveAddress(NetService& service) { (void)service; }
  // The resolution found no address before its time-out, or could not start.
  virtual void netServiceDidNotResolve(NetService& service, const foundation::Dictionary& errorDict) {
    (void)service, (void)errorDict;
  }
  // A resolution reached its time-out having found addresses, or `stop` ended a resolution or a
  // publication.
  virtual void netServiceDidStop(NetService& service) { (void)service; }
  // Published, under `name()` (which a name conflict on the network may have changed).
  virtual void netServiceDidPublish(NetService& service) { (void)service; }
  virtual void netServiceDidNotPublish(NetService& service, const foundation::Dictionary& errorDict) {
    (void)service, (void)errorDict;
  }
};

}  // namespace bonjour
