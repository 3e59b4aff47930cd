#pragma once
// What URL loading sends and what it answers: plain values, copied freely.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Url.h"
#include "Value.h"

namespace foundation {

// Header fields in the order they were set or received. Names compare without regard to case.
using HttpHeaderFields = std::vector<std::pair<std::string, std::string>>;

std::optional<std::string> valueForHttpHeaderField(const HttpHeaderFields& fields, std::string_view name);

struct UrlRequest {
  explicit UrlRequest(Url url) : url(std::move(url)) {}

  // Replaces any field of that name.
  void setValueForHttpHeaderField(std::string value, std::string_view name);

  Url url;
  std::string httpMethod = "GET";
  HttpHeaderFields headerFields;
  Data httpBody;  // sent with any method but GET and HEAD
  // For the whole exchange, connecting included; zero or less: no limit.
  std::chrono::milliseconds timeoutInterval{60'000};
  // A longer response body fails the request (kDataLengthExceedsMaximumCode); 0: no limit.
  std::size_t maximumBodyLength = 0;
};

struct UrlResponse {
  Url url;                        // after any redirects
  long statusCode = 0;            // the HTTP status; 0 for file URLs
  HttpHeaderFields headerFields;  // of the final response
  Data body;
};

}  // namespace foundation
