#pragma once
// An error object: domain, code, localized description and extra information. Operations that can
// fail return one (or a success flag) instead of throwing.

#include <string>

#include "Value.h"

namespace foundation {

struct Error {
  static constexpr long kCancelledCode = -999;  // a cancelled operation (URL loading, sockets)

  std::string domain;
  long code = 0;
  std::string localizedDescription;
  Dictionary userInfo;

  // As "%@" shows it: Error Domain=<domain> Code=<code> "<localized description>"
  std::string description() const {
    return "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" + localizedDescription + "\"";
  }
};

}  // namespace foundation
