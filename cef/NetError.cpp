/*
 * Maps Chromium's textual network errors onto CEF codes and decides whether an address belongs to
 * a scheme the browser loads itself. Both lookups are linear scans over constant tables that
 * nothing changes, so there is no state and no order of calls. In cef/PageBrowser.cpp,
 * loadingFailed uses the two together: an ERR_ABORTED result for an address outside the scheme
 * table is treated as a protocol for the desktop.
 */
#include "cef/NetError.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace cef {

namespace {

// Names are matched exactly, so an error missing here comes out as ERR_FAILED. loadingFailed
// branches on ERR_ABORTED, which it can only see because that name has an entry.
constexpr std::pair<std::string_view, cef_errorcode_t> kErrors[] = {
    {"ERR_IO_PENDING", ERR_IO_PENDING},
    {"ERR_FAILED", ERR_FAILED},
    {"ERR_ABORTED", ERR_ABORTED},
    {"ERR_INVALID_ARGUMENT", ERR_INVALID_ARGUMENT},
    {"ERR_INVALID_HANDLE", ERR_INVALID_HANDLE},
    {"ERR_FILE_NOT_FOUND", ERR_FILE_NOT_FOUND},
    {"ERR_TIMED_OUT", ERR_TIMED_OUT},
    {"ERR_FILE_TOO_BIG", ERR_FILE_TOO_BIG},
    {"ERR_UNEXPECTED", ERR_UNEXPECTED},
    {"ERR_ACCESS_DENIED", ERR_ACCESS_DENIED},
    {"ERR_NOT_IMPLEMENTED", ERR_NOT_IMPLEMENTED},
    {"ERR_INSUFFICIENT_RESOURCES", ERR_INSUFFICIENT_RESOURCES},
    {"ERR_OUT_OF_MEMORY", ERR_OUT_OF_MEMORY},
    {"ERR_BLOCKED_BY_CLIENT", ERR_BLOCKED_BY_CLIENT},
    {"ERR_NETWORK_CHANGED", ERR_NETWORK_CHANGED},
    {"ERR_BLOCKED_BY_ADMINISTRATOR", ERR_BLOCKED_BY_ADMINISTRATOR},
    {"ERR_BLOCKED_BY_RESPONSE", ERR_BLOCKED_BY_RESPONSE},
    {"ERR_CONNECTION_CLOSED", ERR_CONNECTION_CLOSED},
    {"ERR_CONNECTION_RESET", ERR_CONNECTION_RESET},
    {"ERR_CONNECTION_REFUSED", ERR_CONNECTION_REFUSED},
    {"ERR_CONNECTION_ABORTED", ERR_CONNECTION_ABORTED},
    {"ERR_CONNECTION_FAILED", ERR_CONNECTION_FAILED},
    {"ERR_NAME_NOT_RESOLVED", ERR_NAME_NOT_RESOLVED},
    {"ERR_INTERNET_DISCONNECTED", ERR_INTERNET_DISCONNECTED},
    {"ERR_SSL_PROTOCOL_ERROR", ERR_SSL_PROTOCOL_ERROR},
    {"ERR_ADDRESS_INVALID", ERR_ADDRESS_INVALID},
    {"ERR_ADDRESS_UNREACHABLE", ERR_ADDRESS_UNREACHABLE},
    {"ERR_CONNECTION_TIMED_OUT", ERR_CONNECTION_TIMED_OUT},
    {"ERR_NAME_RESOLUTION_FAILED", ERR_NAME_RESOLUTION_FAILED},
    {"ERR_CERT_COMMON_NAME_INVALID", ERR_CERT_COMMON_NAME_INVALID},
    {"ERR_CERT_DATE_INVALID", ERR_CERT_DATE_INVALID},
    {"ERR_CERT_AUTHORITY_INVALID", ERR_CERT_AUTHORITY_INVALID},
    {"ERR_INVALID_URL", ERR_INVALID_URL},
    {"ERR_DISALLOWED_URL_SCHEME", ERR_DISALLOWED_URL_SCHEME},
    {"ERR_UNKNOWN_URL_SCHEME", ERR_UNKNOWN_URL_SCHEME},
    {"ERR_TOO_MANY_REDIRECTS", ERR_TOO_MANY_REDIRECTS},
    {"ERR_UNSAFE_REDIRECT", ERR_UNSAFE_REDIRECT},
    {"ERR_UNSAFE_PORT", ERR_UNSAFE_PORT},
    {"ERR_INVALID_RESPONSE", ERR_INVALID_RESPONSE},
    {"ERR_EMPTY_RESPONSE", ERR_EMPTY_RESPONSE},
    {"ERR_RESPONSE_HEADERS_TOO_BIG", ERR_RESPONSE_HEADERS_TOO_BIG},
    {"ERR_CACHE_MISS", ERR_CACHE_MISS},
    {"ERR_INSECURE_RESPONSE", ERR_INSECURE_RESPONSE},
};

// Entries are lower-case and have no colon, because isBrowserScheme compares them with the folded
// text in front of the first colon.
constexpr std::string_view kBrowserSchemes[] = {"http",  "https",      "file",        "data",        "about",
                                                "blob",  "filesystem", "javascript",  "chrome",      "chrome-error",
                                                "ws",    "wss",        "view-source", "devtools",    "chrome-extension"};

}  // namespace

NetError netErrorFromText(std::string_view errorText) {
  // rfind with position 0 tests only the start of the text: "net::ERR_TIMED_OUT" becomes
  // "ERR_TIMED_OUT", and a name without the prefix passes unchanged.
  if (errorText.rfind("net::", 0) == 0) errorText.remove_prefix(5);
  for (const auto& [name, code] : kErrors) {
    if (name == errorText) return NetError{code, std::string(name)};
  }
  // Empty input, or "net::" alone, still gets a readable name.
  return NetError{ERR_FAILED, errorText.empty() ? std::string("ERR_FAILED") : std::string(errorText)};
}

bool isBrowserScheme(std::string_view url) {
  size_t colon = url.find(':');
  // Without a scheme in front of a colon the answer is false, also for an empty address.
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme(url.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::find(std::begin(kBrowserSchemes), std::end(kBrowserSchemes), scheme) != std::end(kBrowserSchemes);
}

}  // namespace cef
