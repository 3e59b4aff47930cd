#pragma once
// What one remote peer can put in the log: text taken from the peer is cut to a short prefix, and
// past a few lines in an interval the lines are only counted; the count is logged once the
// interval is over (or at `flush`). Any thread.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

namespace quellora {

class LogLineBudget {
 public:
  static constexpr std::size_t kLinesPerInterval = 20;
  static constexpr std::chrono::seconds kInterval{10};
  // Bytes of a peer's text that reach the log.
  static constexpr std::size_t kPeerTextLength = 100;

  // `subject` names the peer in the count's line.
  explicit LogLineBudget(std::string subject) : _subject(std::move(subject)) {}

  // Whether one more line may be logged now; first logs the count of the lines left out in an
  // interval that is over.
  bool admit();
  // Logs the count of the lines left out so far, if any.
  void flush();

  // `text` cut to its first characters (whole UTF-8 characters), with an ellipsis when cut.
  static std::string peerText(const std::string& text);

 private:
  using Clock = std::chrono::steady_clock;

  // The count of lines left out so far, now cleared; with `_mutex` held.
  std::size_t takeLeftOut();
  void logLeftOut(std::size_t count) const;

  const std::string _subject;
  std::mutex _mutex;
  Clock::time_point _intervalStart{};
  std::size_t _logged = 0;
  std::size_t _leftOut = 0;
};

}  // namespace quellora
