#include "cef/Log.h"

#include <string>

#include "foundation/SystemLog.h"

namespace cef {

void logLine(std::string_view text) {
  std::string line = "[Browser] ";
  line.append(text);
  // The application's log file has these too: the user must learn of the browser's troubles.
  foundation::noticeLogText(line);
}

}  // namespace cef
