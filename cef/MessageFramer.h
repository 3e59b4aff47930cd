#pragma once
// Splits a byte stream into NUL-terminated messages (the DevTools pipe's framing and the render
// host's). Bytes are scanned once; a message larger than the limit is an error, not a reason to
// keep buffering.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace cef {

class MessageFramer {
 public:
  static constexpr size_t kDefaultLimit = 256u << 20;

  explicit MessageFramer(size_t limit = kDefaultLimit) : _limit(limit) {}

  // Appends `bytes` and moves every message they complete to `messages`. False when a message
  // outgrew the limit; the partial message is dropped and framing resumes after its terminator.
  bool append(std::string_view bytes, std::vector<std::string>& messages);

  // Bytes of the message not yet complete.
  size_t pending() const { return _buffer.size(); }

  static std::string frame(std::string_view message);

 private:
  size_t _limit;
  std::string _buffer;
  bool _discarding = false;
};

}  // namespace cef
