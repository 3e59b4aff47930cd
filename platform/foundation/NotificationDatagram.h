#pragma once
// The wire form of one distributed notification: a tag, the name and the object text, separated
// by NUL bytes. Neither text may contain NUL; the name is never empty.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "DistributedNotificationCenter.h"

namespace foundation {

struct NotificationDatagram {
  static constexpr std::string_view kTag = "dnote/1";
  static constexpr std::size_t kMaxNameLength = DistributedNotificationCenter::kMaxNameLength;
  static constexpr std::size_t kMaxObjectLength = DistributedNotificationCenter::kMaxObjectLength;
  static constexpr std::size_t kMaxSize = kTag.size() + 1 + kMaxNameLength + 1 + kMaxObjectLength;

  std::string name;
  std::string object;

  static bool isValid(std::string_view name, std::string_view object);
  // Only for valid texts.
  static std::string encode(std::string_view name, std::string_view object);
  // None for anything that is not exactly one valid notification.
  static std::optional<NotificationDatagram> decode(std::string_view bytes);
};

}  // namespace foundation
