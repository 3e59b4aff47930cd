#include "audio/AirPlayRTSP.h"

#include <algorithm>

#include "app/ZVExtensions.h"
#include "foundation/Format.h"
#include "foundation/StringReading.h"

namespace quellora {
namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";

// Turns "A\r\nB" into "A\n\tB". Two characters replace two, so the reserved size is exact; a lone
// carriage return or line feed passes through.
std::string replacedLineEnds(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      result += "\n\t";
      ++i;
    } else {
      result += text[i];
    }
  }
  return result;
}

std::string_view asText(const foundation::Data& bytes, std::size_t length) {
  return {reinterpret_cast<const char*>(bytes.data()), length};
}

// The Content-Length header of the header block, matched without regard to case; 0 when absent.
std::size_t contentLength(std::string_view header) {
  std::string lower = foundation::lowercaseString(header);
  // The leading line break ties the match to the start of a header line, so a longer name with the
  // same ending does not count. The pattern is 17 characters long, hence the offset to the value.
  std::size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  std::int64_t length = foundation::longLongValue(std::string_view(lower).substr(at + 17));
  return length > 0 ? static_cast<std::size_t>(length) : 0;
}

// The text with the value of each Authorization header line replaced: the digest there allows a
// weak password to be guessed from the log offline.
std::string withoutCredentials(std::string_view text) {
  constexpr std::string_view kName = "\r\nauthorization:";
  const std::size_t headerEnd = text.find(kHeaderEnd);
  const std::string lower = foundation::lowercaseString(text.substr(0, headerEnd));
  std::string result;
  std::size_t copied = 0;
  for (std::size_t at = lower.find(kName); at != std::string::npos; at = lower.find(kName, at + kName.size())) {
    const std::size_t value = at + kName.size();
    const std::size_t lineEnd = std::min(text.find("\r\n", value), text.size());
    result.append(text.substr(copied, value - copied));
    result += " (hidden)";
    copied = lineEnd;
  }
  result.append(text.substr(copied));
  return result;
}

}  // namespace

foundation::Data AirPlayRTSP::message(const AirPlayRTSPRequest& request) {
  std::string text = foundation::format("%@ %@ RTSP/1.0\r\n", request.method, request.uri);
  text += foundation::format("CSeq: %ld\r\n", request.sequenceNumber);
  if (request.session) text += foundation::format("Session: %@\r\n", *request.session);
  if (request.contentType) text += foundation::format("Content-Type: %@\r\n", *request.contentType);
  if (request.content) text += foundation::format("Content-Length: %ld\r\n", static_cast<long>(request.content->size()));
  for (const auto& [name, value] : request.headers) text += foundation::format("%@: %@\r\n", name, value);
  text += foundation::format("User-Agent: %@\r\n", request.userAgent);
  text += foundation::format("Client-Instance: %@\r\n", request.clientIdentifier);
  text += foundation::format("DACP-ID: %@\r\n", request.clientIdentifier);
  // Without both nonce and password no digest is sent; a missing realm alone is hashed and sent as
  // empty. The header has to repeat the user name, realm, nonce and URI that went into the hash,
  // or the receiver computes a different response.
  if (request.nonce && request.password) {
    std::string realm = request.realm.value_or("");
    std::string response =
        digestResponse(request.method, request.uri, realm, *request.nonce, *request.password, request.upperCaseDigest);
    text += foundation::format(
        "Authorization: Digest username=\"iTunes\", realm=\"%@\", nonce=\"%@\", uri=\"%@\", response=\"%@\"\r\n", realm,
        *request.nonce, request.uri, response);
  }
  text += "\r\n";
  foundation::Data bytes(text.begin(), text.end());
  if (request.content) bytes.insert(bytes.end(), request.content->begin(), request.content->end());
  return bytes;
}

std::string AirPlayRTSP::digestResponse(std::string_view method, std::string_view uri, std::string_view realm,
                                        std::string_view nonce, std::string_view password, bool upperCase) {
  // The case is applied to the two inner hashes before they are hashed again, so `upperCase`
  // changes the digits of the final response and not just their look.
  auto cased = [upperCase](std::string hex) { return upperCase ? foundation::uppercaseString(hex) : hex; };
  std::string ha1 = cased(md5Hash(foundation::format("iTunes:%@:%@", std::string(realm), std::string(password))));
  std::string ha2 = cased(md5Hash(foundation::format("%@:%@", std::string(method), std::string(uri))));
  return cased(md5Hash(foundation::format("%@:%@:%@", ha1, std::string(nonce), ha2)));
}

std::optional<std::size_t> AirPlayRTSP::completeAnswerLength(const foundation::Data& received) {
  std::string_view text = asText(received, received.size());
  std::size_t end = text.find(kHeaderEnd);
  if (end == std::string_view::npos) return std::nullopt;
  std::size_t headerLength = end + kHeaderEnd.size();
  std::size_t body = contentLength(text.substr(0, headerLength));
  // A header block of 44 bytes announcing 10 needs 54 received bytes, and 54 is returned. The
  // subtraction cannot wrap, because the blank line was found inside `received`. An oversized body
  // also gives none, so none does not promise that more bytes will help.
  if (body > kMaximumAnswerLength || received.size() - headerLength < body) return std::nullopt;
  return headerLength + body;
}

std::optional<std::string> AirPlayRTSP::status(std::string_view answer) {
  std::optional<std::string> line = substringFromPatternToPattern(answer, "RTSP/1.0 ", "\n");
  if (!line) return std::nullopt;
  // The pattern stops at the line feed, so trimming drops the carriage return that would defeat
  // the exact comparisons in classify.
  return foundation::trimWhitespaceAndNewlines(*line);
}

AirPlayRTSP::AnswerClass AirPlayRTSP::classify(std::string_view answer) {
  std::optional<std::string> line = status(answer);
  if (line == "200 OK") return AnswerClass::Ok;
  if (line == "401 Unauthorized") return AnswerClass::Unauthorized;
  return AnswerClass::Other;
}

std::optional<std::string> AirPlayRTSP::challengeValue(std::string_view answer, std::string_view name) {
  return substringFromPatternToPattern(answer, std::string(name) + "=\"", "\"");
}

std::string AirPlayRTSP::logText(const foundation::Data& message) {
  if (std::optional<std::string> whole = utf8Text(message)) return replacedLineEnds(withoutCredentials(*whole));
  std::string_view text = asText(message, message.size());
  std::size_t end = text.find(kHeaderEnd);
  std::string_view header = text.substr(0, end == std::string_view::npos ? 0 : end + kHeaderEnd.size());
  return foundation::isValidUtf8(header) ? replacedLineEnds(withoutCredentials(header)) : std::string();
}

std::optional<std::string> AirPlayRTSP::utf8Text(const foundation::Data& bytes) {
  std::string_view text = asText(bytes, bytes.size());
  if (!foundation::isValidUtf8(text)) return std::nullopt;
  return std::string(text);
}

}  // namespace quellora
