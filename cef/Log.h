#pragma once
// The layer's log line: "[Browser] " and the text on the system log's plain road.

#include <string_view>

namespace cef {

void logLine(std::string_view text);

}  // namespace cef
