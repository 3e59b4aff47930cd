#include "cef/Log.h"

#include <string>

#include "foundation/SystemLog.h"

namespace cef {

void logLine(std::string_view text) {
  std::string line = "[Browser] ";
  line.append(text);
  foundation::plainLogText(line);
}

}  // namespace cef
