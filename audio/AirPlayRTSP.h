#pragma once
// The RTSP/1.0 messages a speaker session exchanges: requests with the headers every request
// carries and the digest, answers collected from the TCP stream and classified by their status.
// Stateless; safe from any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/Value.h"

namespace quellora {

struct AirPlayRTSPRequest {
  std::string method;
  std::string uri;
  long sequenceNumber = 0;                      // CSeq
  std::optional<std::string> session;           // the speaker's session identifier
  std::optional<std::string> contentType;
  std::optional<foundation::Data> content;      // empty content still says Content-Length: 0
  std::vector<std::pair<std::string, std::string>> headers;
  std::string userAgent;                        // "<bundle name>/<version>"
  std::string clientIdentifier;                 // Client-Instance and DACP-ID
  std::optional<std::string> realm;             // the digest, when a nonce and a password are known
  std::optional<std::string> nonce;
  std::optional<std::string> password;
  bool upperCaseDigest = false;
};

class AirPlayRTSP {
 public:
  enum class AnswerClass { Ok, Unauthorized, Other };

  // An answer longer than this is no speaker's: the session ends with an error.
  static constexpr std::size_t kMaximumAnswerLength = 64 * 1024;

  // The request's bytes: header lines in their fixed order, the blank line, the content.
  static foundation::Data message(const AirPlayRTSPRequest& request);
  // The digest "response" for `method` and `uri` (user "iTunes", no quality of protection).
  static std::string digestResponse(std::string_view method, std::string_view uri, std::string_view realm,
                                    std::string_view nonce, std::string_view password, bool upperCase);

  // Bytes of a whole answer at the start of `received`: up to its blank line and the Content-Length
  // after it. None while more must come.
  static std::optional<std::size_t> completeAnswerLength(const foundation::Data& received);
  // The text between "RTSP/1.0 " and the next line end, trimmed; none without a status line.
  static std::optional<std::string> status(std::string_view answer);
  static AnswerClass classify(std::string_view answer);
  // The quoted value after `name="` in a digest challenge ("realm", "nonce"); none when absent.
  static std::optional<std::string> challengeValue(std::string_view answer, std::string_view name);

  // A message as the log shows it: each "\r\n" as "\n\t"; only the header lines when the whole
  // message is no UTF-8 text (an image); an Authorization header's value replaced.
  static std::string logText(const foundation::Data& message);
  // Strict UTF-8 decoding; none for invalid bytes.
  static std::optional<std::string> utf8Text(const foundation::Data& bytes);
};

}  // namespace quellora
