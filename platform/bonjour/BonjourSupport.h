#pragma once
// Small pieces shared by the browser and the services: name forms and error dictionaries.

#include <string>

#include "bonjour/NetService.h"
#include "foundation/Value.h"

namespace bonjour {

// "_raop._tcp." as Avahi takes it: "_raop._tcp".
inline std::string withoutFinalDot(std::string name) {
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

inline std::string withFinalDot(std::string name) {
  if (name.empty() || name.back() != '.') name.push_back('.');
  return name;
}

inline foundation::Dictionary errorDictionary(NetService::ErrorCode code, const std::string& text) {
  return {{NetService::kErrorCodeKey, foundation::Value(static_cast<int>(code))},
          {NetService::kErrorTextKey, foundation::Value(text)}};
}

}  // namespace bonjour
