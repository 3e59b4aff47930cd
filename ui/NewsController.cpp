/*
 * Chooses the news article to show at launch and asks the news server for its identifier. A
 * request carries "first" or "new"; the reply's body is reduced to an identifier, and the address
 * of the article itself is then built by the same URL function. Replies are parsed on a background
 * queue, and an identifier is handed on to the main queue. Two user defaults steer the choice: the
 * last identifier, written here, and the show-again flag, written by the news window.
 */
#include "ui/NewsController.h"

#include <memory>
#include <utility>

#include "app/ApplicationExtensions.h"
#include "app/Logging.h"
#include "app/ZVExtensions.h"
#include "foundation/Bundle.h"
#include "foundation/DispatchQueue.h"
#include "foundation/ProcessInfo.h"
#include "foundation/StringReading.h"
#include "foundation/UrlConnection.h"
#include "foundation/UserDefaults.h"
#include "ui/NewsWindowController.h"

namespace quellora {

namespace {

// The op slot takes "first", "new" or an article identifier, so one format serves both the
// question and the article page.
constexpr const char* kRequestFormat = "%@/?op=%@&appname=%@&version=%@&lang=%@";
constexpr const char* kFetchFailedFormat = "** Warning: News service failed to fetch %@ article: %@";
constexpr const char* kUnexpectedResultFormat = "** Warning: unexpected result from news server '%@'";
constexpr std::chrono::seconds kRequestTimeout{30};

std::optional<std::string> newsLast() { return foundation::UserDefaults::standardUserDefaults()->stringForKey(NewsController::kNewsLastKey); }

void setNewsLast(const std::string& identifier) {
  foundation::UserDefaults::standardUserDefaults()->setObject(identifier, NewsController::kNewsLastKey);
}

std::string trimmed(const std::string& text) {
  constexpr const char* kWhiteSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kWhiteSpace);
  // Text of nothing but white space stops here, as substr() would throw on npos. Otherwise "
  // a12\r\n" has first 1 and last 3, and 3 - 1 + 1 keeps the three characters "a12".
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

}  // namespace

void NewsController::checkForUpdates() {
  auto defaults = foundation::UserDefaults::standardUserDefaults();
  // Tested first because showLast() needs a stored identifier to have an article to show.
  if (!newsLast()) {
    showFirst();
  } else if (defaults->boolForKey(kNewsShowAgainKey)) {
    showLast();
  } else {
    showNewest();
  }
}

void NewsController::showFirst() {
  _fetchArticleSuccess("first", [](const std::string& identifier) {
    // Looked up again when the reply arrives, since an identifier may be stored by then. In that
    // case the article is shown without the offer to show it again, and the stored identifier
    // stays.
    if (newsLast()) {
      _showArticleCanShowAgain(identifier, false);
      return;
    }
    setNewsLast(identifier);
    _showArticleCanShowAgain(identifier, true);
  });
}

void NewsController::showNewest() {
  _fetchArticleSuccess("new", [](const std::string& identifier) {
    // With nothing stored the comparison is false, so the article is shown.
    if (newsLast() == identifier) return;
    setNewsLast(identifier);
    _showArticleCanShowAgain(identifier, true);
  });
}

// Without a stored identifier the window still opens, but with its no-news text.
void NewsController::showLast() { _showArticleCanShowAgain(newsLast(), true); }

void NewsController::_fetchArticleSuccess(const std::string& op, std::function<void(const std::string&)> success) {
  std::optional<foundation::Url> url = _newsServerURLWithValue(op);
  if (!url) {
    LogMessage(5, kFetchFailedFormat, op, "no news service address forms a URL");
    return;
  }
  foundation::UrlRequest request(*url);
  request.timeoutInterval = kRequestTimeout;
  auto queue = foundation::DispatchQueue::serial("News");
  foundation::UrlConnection::sendAsynchronousRequest(
      std::move(request), queue,
      [op, success = std::move(success)](std::optional<foundation::UrlResponse> response,
                                         std::optional<foundation::Error> error) {
        // Must come before the response is dereferenced below, which counts on a response being
        // present when there is no error.
        if (error) {
          LogMessage(5, kFetchFailedFormat, op, error->description());
          return;
        }
        std::string warning;
        std::optional<std::string> identifier = _identifierFromResponse(op, *response, &warning);
        // The warning is already formatted and may quote the server's reply, so it does not go
        // through LogMessage(), which takes a format.
        if (!warning.empty()) LogMessageText(5, warning);
        if (!identifier) return;
        // Both values are copied into the task because it runs after this handler has returned.
        foundation::DispatchQueue::main().async([success, identifier = *identifier] { success(identifier); });
      });
}

std::optional<std::string> NewsController::_identifierFromResponse(const std::string& op,
                                                                   const foundation::UrlResponse& response,
                                                                   std::string* warning) {
  // An error page is no article, whatever its body says.
  if (response.statusCode < 200 || response.statusCode > 299) {
    *warning = foundation::format(kFetchFailedFormat, op, "the server answered " + std::to_string(response.statusCode));
    return std::nullopt;
  }
  const std::string body(response.body.begin(), response.body.end());
  // Invalid UTF-8 and a blank body give no identifier and no warning either.
  if (!foundation::isValidUtf8(body)) return std::nullopt;
  std::string identifier = trimmed(body);
  if (identifier.empty()) return std::nullopt;
  // An identifier is a single word: "a12" passes, while a sentence such as "not found" is rejected
  // and quoted in the warning.
  if (contains(identifier, " ")) {
    *warning = foundation::format(kUnexpectedResultFormat, identifier);
    return std::nullopt;
  }
  return identifier;
}

void NewsController::_showArticleCanShowAgain(const std::optional<std::string>& identifier, bool canShowAgain) {
  std::optional<foundation::Url> url = identifier ? _newsServerURLWithValue(*identifier) : std::nullopt;
  if (auto window = NewsWindowController::sharedController()) window->loadWithURLCanShowAgain(url, canShowAgain);
}

std::optional<foundation::Url> NewsController::_newsServerURLWithValue(const std::string& value) {
  std::optional<std::string> base = foundation::UserDefaults::standardUserDefaults()->stringForKey(kNewsURLKey);
  // The bundle's address is a fallback for a default that is not set. A default set to an empty
  // string still wins, and gives no URL.
  if (!base) base = foundation::Bundle::main().objectForInfoDictionaryKey(kNewsURLKey).stringValue();
  if (!base || base->empty()) return std::nullopt;
  const std::vector<std::string> languages = foundation::ProcessInfo::preferredLanguages();
  const std::string language = languages.empty() ? std::string() : languages.front();
  const std::string version =
      foundation::Bundle::main().objectForInfoDictionaryKey("CFBundleVersion").stringValue().value_or(std::string());
  // The base is inserted as it stands because it is an address already. The values are encoded so
  // that an "&" or "=" inside one cannot start another parameter.
  return foundation::Url::fromString(foundation::format(
      kRequestFormat, *base, percentEncodedQueryValue(value), percentEncodedQueryValue(bundleName()),
      percentEncodedQueryValue(version), percentEncodedQueryValue(language)));
}

}  // namespace quellora
