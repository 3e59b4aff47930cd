/*
 * Counts lines under the mutex and writes the summary only after releasing it, so no thread waits
 * on logging to get its answer. No timer runs: an interval ends when the next line is asked for.
 */
#include "ui/remote/LogLineBudget.h"

#include "app/Logging.h"

namespace quellora {

bool LogLineBudget::admit() {
  std::size_t leftOut = 0;
  bool admitted = false;
  {
    std::lock_guard lock(_mutex);
    const Clock::time_point now = Clock::now();
    // Of 30 calls within 10 seconds, 20 are admitted; the first call after that reports the other
    // 10 and is itself admitted.
    if (_logged == 0 || now - _intervalStart >= kInterval) {
      leftOut = takeLeftOut();
      _intervalStart = now;
      _logged = 0;
    }
    admitted = _logged < kLinesPerInterval;
    if (admitted) {
      ++_logged;
    } else {
      ++_leftOut;
    }
  }
  logLeftOut(leftOut);
  return admitted;
}

void LogLineBudget::flush() {
  std::size_t leftOut = 0;
  {
    std::lock_guard lock(_mutex);
    leftOut = takeLeftOut();
  }
  logLeftOut(leftOut);
}

std::size_t LogLineBudget::takeLeftOut() {
  const std::size_t count = _leftOut;
  _leftOut = 0;
  return count;
}

void LogLineBudget::logLeftOut(std::size_t count) const {
  if (count > 0) LogMessage(5, "%@: %lu more lines left out of the log", _subject, static_cast<unsigned long>(count));
}

std::string LogLineBudget::peerText(const std::string& text) {
  if (text.size() <= kPeerTextLength) return text;
  // `text[end]` is the first byte left out: if a three-byte character starts at byte 99, the cut
  // moves from 100 back to 99.
  std::size_t end = kPeerTextLength;
  // Back to the start of a character: continuation bytes are 10xxxxxx.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "\u2026";
}

}  // namespace quellora
