#pragma once
// How a socket's events reach its delegate: queued on the delegate queue, and made only while the
// owner still holds the socket (the socket is kept alive for the length of the call).

#include <memory>
#include <utility>

#include "foundation/DispatchQueue.h"

namespace sockets {

// Queues `call(socket, delegate)`; dropped when the socket or its delegate is gone by then.
template <class Socket, class Call>
void deliverToDelegate(foundation::DispatchQueue& queue, std::weak_ptr<Socket> owner, Call call) {
  queue.async([owner = std::move(owner), call = std::move(call)]() mutable {
    auto socket = owner.lock();
    if (!socket) return;
    auto delegate = socket->delegate();
    if (delegate) call(*socket, *delegate);
  });
}

}  // namespace sockets
