/*
 * Packs a notification's name and object text into one byte string and parses it back. The tag and
 * a NUL come first, then the name, a NUL and the object, which runs to the end. The isValid rules
 * keep NUL out of both texts, which is what makes the split unambiguous; decode applies them,
 * encode leaves them to its caller.
 */
#include "NotificationDatagram.h"

namespace foundation {

namespace {

bool hasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

bool NotificationDatagram::isValid(std::string_view name, std::string_view object) {
  return !name.empty() && name.size() <= kMaxNameLength && object.size() <= kMaxObjectLength && !hasNul(name) &&
         !hasNul(object);
}

std::string NotificationDatagram::encode(std::string_view name, std::string_view object) {
  std::string bytes;
  // The 2 covers the separators: name "ab" and object "c" take 7 + 1 + 2 + 1 + 1 = 12 bytes.
  bytes.reserve(kTag.size() + name.size() + object.size() + 2);
  bytes.append(kTag).append(1, '\0').append(name).append(1, '\0').append(object);
  return bytes;
}

std::optional<NotificationDatagram> NotificationDatagram::decode(std::string_view bytes) {
  // The `<=` test guarantees that a byte exists after the tag before it is read.
  if (bytes.size() > kMaxSize || bytes.size() <= kTag.size() || bytes.substr(0, kTag.size()) != kTag ||
      bytes[kTag.size()] != '\0')
    return std::nullopt;
  bytes.remove_prefix(kTag.size() + 1);
  const std::size_t separator = bytes.find('\0');
  if (separator == std::string_view::npos) return std::nullopt;
  const std::string_view name = bytes.substr(0, separator);
  const std::string_view object = bytes.substr(separator + 1);
  // Catches an empty name, and a further NUL, which would have ended up in the object.
  if (!isValid(name, object)) return std::nullopt;
  return NotificationDatagram{std::string(name), std::string(object)};
}

}  // namespace foundation
