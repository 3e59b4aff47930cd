#pragma once
// The threads the program starts. Each gets a signal stack of its own, so that a fatal signal
// raised by running out of stack (a stack overflow) can still be handled on it, on whichever
// thread it happens: the kernel delivers it on the thread whose stack is gone.

#include <functional>
#include <thread>
#include <utility>

namespace foundation {

class Thread {
 public:
  // std::thread(function, arguments...), whose thread first takes a signal stack of its own.
  template <typename Function, typename... Arguments>
  static std::thread start(Function&& function, Arguments&&... arguments) {
    return std::thread(
        [call = std::bind_front(std::forward<Function>(function), std::forward<Arguments>(arguments)...)]() mutable {
          useOwnSignalStack();
          std::move(call)();
        });
  }

  // Gives the calling thread a signal stack of its own for the rest of its life; a thread that
  // has one already keeps it. Safe to call again.
  static void useOwnSignalStack();
};

}  // namespace foundation
