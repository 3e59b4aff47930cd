/*
 * Cuts a byte stream into messages at NUL bytes, keeping an unfinished one in _buffer between
 * calls.
 */
#include "cef/MessageFramer.h"

#include <cstring>

namespace cef {

bool MessageFramer::append(std::string_view bytes, std::vector<std::string>& messages) {
  bool withinLimit = true;
  while (!bytes.empty()) {
    const void* nul = std::memchr(bytes.data(), '\0', bytes.size());
    size_t chunk = nul ? static_cast<const char*>(nul) - bytes.data() : bytes.size();
    if (!_discarding) {
      // With a limit of 4, "abc" is kept; a following "de" NUL "f" would make 5, so the message is
      // dropped, append returns false, and "f" starts the next one.
      if (_buffer.size() + chunk > _limit) {
        _buffer.clear();
        _buffer.shrink_to_fit();
        _discarding = true;
        withinLimit = false;
      } else {
        _buffer.append(bytes.data(), chunk);
      }
    }
    if (!nul) break;
    if (!_discarding) messages.push_back(std::move(_buffer));
    _buffer.clear();
    _discarding = false;
    bytes.remove_prefix(chunk + 1);
  }
  return withinLimit;
}

std::string MessageFramer::frame(std::string_view message) {
  std::string framed;
  framed.reserve(message.size() + 1);
  framed.append(message);
  framed.push_back('\0');
  return framed;
}

}  // namespace cef
