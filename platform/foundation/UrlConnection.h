#pragma once
// URL loading over libcurl: http and https (redirects followed for GET and HEAD, to http and https
// only) and file URLs. An HTTP error status is a response, not a failure; a failure is an Error
// in "NSURLErrorDomain" with libcurl's text as its localized description and the URL under
// "NSErrorFailingURLStringKey".

#include <functional>
#include <memory>
#include <optional>

#include "DispatchQueue.h"
#include "Error.h"
#include "UrlRequest.h"

namespace foundation {

class UrlConnection {
 public:
  static constexpr long kUnknownErrorCode = -1;
  static constexpr long kTimedOutCode = -1001;
  static constexpr long kUnsupportedUrlCode = -1002;
  static constexpr long kCannotFindHostCode = -1003;
  static constexpr long kCannotConnectToHostCode = -1004;
  static constexpr long kNetworkConnectionLostCode = -1005;
  static constexpr long kHttpTooManyRedirectsCode = -1007;
  static constexpr long kFileDoesNotExistCode = -1100;
  static constexpr long kDataLengthExceedsMaximumCode = -1103;
  static constexpr long kSecureConnectionFailedCode = -1200;

  // Exactly one of the two holds a value.
  using Completion = std::function<void(std::optional<UrlResponse> response, std::optional<Error> error)>;

  // Blocks the calling thread until the response or a failure. On failure: none, and `*error` set
  // when `error` is not null.
  static std::optional<UrlResponse> sendSynchronousRequest(const UrlRequest& request, Error* error = nullptr);

  // Returns at once. One long-lived transfer thread runs every asynchronous request, side by side,
  // and then queues `completion` on `queue` (kept alive until then); `queue` never waits for the
  // network. A request refused before sending (scheme, method, header field) completes the same way.
  static void sendAsynchronousRequest(UrlRequest request, std::shared_ptr<DispatchQueue> queue, Completion completion);
  // The same for a queue that lives as long as the process (main and global queues).
  static void sendAsynchronousRequest(UrlRequest request, DispatchQueue& processQueue, Completion completion);
};

}  // namespace foundation
