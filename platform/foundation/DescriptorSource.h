#pragma once
// Watches a file descriptor and calls a handler on a dispatch queue while the descriptor is
// readable (or writable): level-triggered, so a handler that leaves data unread is called again.
// The source does not own the descriptor, but switches it to non-blocking mode; keep it open
// until `cancel()` has returned.

#include <memory>

#include "DispatchQueue.h"

namespace foundation {

class DescriptorSource {
 public:
  enum class Event { Readable, Writable };

  // The handler runs on `queue`, which must outlive the source's last handler call. Returns null
  // (and logs) when `descriptor` cannot be watched (invalid, or a kind epoll refuses such as a
  // regular file).
  static std::shared_ptr<DescriptorSource> create(int descriptor, Event event, DispatchQueue& queue,
                                                  Task handler);

  ~DescriptorSource();  // cancels

  // After `cancel()` returns no handler call starts. Called on the source's queue (or inside the
  // handler), no handler runs afterwards at all; called from another thread, it waits for a
  // handler call in progress to end. Idempotent.
  void cancel();
  bool isCancelled() const;
  int descriptor() const { return _descriptor; }

  DescriptorSource(const DescriptorSource&) = delete;
  DescriptorSource& operator=(const DescriptorSource&) = delete;

  struct State;  // shared with the pending wait

 private:
  DescriptorSource(int descriptor, std::shared_ptr<State> state);
  int _descriptor;
  std::shared_ptr<State> _state;
};

}  // namespace foundation
