#pragma once
// Chromium's network error numbers from the names DevTools reports ("net::ERR_CONNECTION_REFUSED").

#include <string>
#include <string_view>

#include "cef/CefClient.h"

namespace cef {

struct NetError {
  cef_errorcode_t code = ERR_FAILED;
  std::string text;  // the name without "net::", as the load-error callback gives it
};

// A name that is not in the table keeps its text and gets ERR_FAILED.
NetError netErrorFromText(std::string_view errorText);

// Schemes Chromium loads itself; a document request for any other scheme that Chromium aborts
// went to the desktop's protocol handling instead.
bool isBrowserScheme(std::string_view url);

}  // namespace cef
