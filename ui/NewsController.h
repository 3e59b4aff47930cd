#pragma once
// The news service's rules: at each launch, the welcome article the first time, afterwards the
// newest article when it differs from the last one taken, or the last one again while the user
// has not dismissed it with OK. No state of its own: it lives in the user defaults.

#include <functional>
#include <optional>
#include <string>

#include "foundation/Url.h"
#include "foundation/UrlRequest.h"

namespace quellora {

class NewsController {
 public:
  static constexpr const char* kNewsURLKey = "NewsURL";
  static constexpr const char* kNewsLastKey = "NewsLast";
  static constexpr const char* kNewsShowAgainKey = "NewsShowAgain";

  static void checkForUpdates();
  static void showFirst();
  static void showNewest();
  static void showLast();

  // One asynchronous GET for `op`; `success` runs on the main queue with the article identifier.
  static void _fetchArticleSuccess(const std::string& op, std::function<void(const std::string&)> success);
  static void _showArticleCanShowAgain(const std::optional<std::string>& identifier, bool canShowAgain);
  // The article identifier a reply to "first" or "new" gives; none when it gives none, with the
  // warning to log (if any) in `warning`.
  static std::optional<std::string> _identifierFromResponse(const std::string& op, const foundation::UrlResponse& response,
                                                            std::string* warning);
  // The news request for `value`, none when there is no service address or the text forms no URL.
  static std::optional<foundation::Url> _newsServerURLWithValue(const std::string& value);
};

}  // namespace quellora
