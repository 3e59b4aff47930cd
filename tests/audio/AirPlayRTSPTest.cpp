// The RTSP messages of a speaker session: the request's exact bytes, the digest in both cases,
// answers collected from a stream that splits or joins them, and the answer's class.

#include <string>

#include <gtest/gtest.h>

#include "audio/AirPlayRTSP.h"

namespace quellora {
namespace {

using foundation::Data;

// The bytes come from a std::string, so a char literal passed here ends at its first NUL; binary
// content is built as Data directly instead.
Data bytesOf(const std::string& text) { return Data(text.begin(), text.end()); }
std::string textOf(const Data& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Session, content, content type, extra headers, realm, nonce and password stay unset, so each
// test adds only what it checks. The method and URI are inputs to the digest: changing either one
// here also changes the expected response in the authorization test.
AirPlayRTSPRequest baseRequest() {
  AirPlayRTSPRequest request;
  request.method = "ANNOUNCE";
  request.uri = "rtsp://127.0.0.1/0123456789";
  request.sequenceNumber = 2;
  request.userAgent = "Quellora/1.0";
  request.clientIdentifier = "00112233AABBCCDD";
  return request;
}

// The whole message is compared, so a moved, added or missing line fails. The extra headers keep
// their given order and sit between Content-Length and User-Agent, and the one client identifier
// fills both Client-Instance and DACP-ID. Content-Length is 5 because CR and LF count as a byte
// each: three characters plus two.
TEST(AirPlayRTSPTest, RequestHasItsLinesInOrderAndTheContentUnchanged) {
  AirPlayRTSPRequest request = baseRequest();
  request.session = "1";
  request.contentType = "application/sdp";
  request.content = bytesOf("v=0\r\n");
  request.headers = {{"Apple-Challenge", "abc"}, {"Range", "ntp=0-"}};
  EXPECT_EQ(textOf(AirPlayRTSP::message(request)),
            "ANNOUNCE rtsp://127.0.0.1/0123456789 RTSP/1.0\r\n"
            "CSeq: 2\r\n"
            "Session: 1\r\n"
            "Content-Type: application/sdp\r\n"
            "Content-Length: 5\r\n"
            "Apple-Challenge: abc\r\n"
            "Range: ntp=0-\r\n"
            "User-Agent: Quellora/1.0\r\n"
            "Client-Instance: 00112233AABBCCDD\r\n"
            "DACP-ID: 00112233AABBCCDD\r\n"
            "\r\n"
            "v=0\r\n");
}

// The content is optional, and empty differs from absent: an empty Data still announces its
// length, while a reset one leaves the header out. The line breaks around the searched text make
// it match a whole header line.
TEST(AirPlayRTSPTest, EmptyContentSaysLengthZeroAndNoContentSaysNothing) {
  AirPlayRTSPRequest request = baseRequest();
  request.content = Data();
  EXPECT_NE(textOf(AirPlayRTSP::message(request)).find("\r\nContent-Length: 0\r\n"), std::string::npos);
  request.content.reset();
  EXPECT_EQ(textOf(AirPlayRTSP::message(request)).find("Content-Length"), std::string::npos);
}

// With realm and nonce but no password the header is left out. Once the password is set, the
// searched text runs from DACP-ID to the blank line, which pins Authorization as the last header.
TEST(AirPlayRTSPTest, AuthorizationNeedsBothNonceAndPassword) {
  AirPlayRTSPRequest request = baseRequest();
  request.realm = "raop";
  request.nonce = "6A5NVdjVdeo";
  EXPECT_EQ(textOf(AirPlayRTSP::message(request)).find("Authorization"), std::string::npos);
  request.password = "s3cret";
  EXPECT_NE(textOf(AirPlayRTSP::message(request))
                .find("DACP-ID: 00112233AABBCCDD\r\n"
                      "Authorization: Digest username=\"iTunes\", realm=\"raop\", nonce=\"6A5NVdjVdeo\", "
                      "uri=\"rtsp://127.0.0.1/0123456789\", response=\"dec845ac9e56d21317c87d98c8fada99\"\r\n\r\n"),
            std::string::npos);
}

// The last argument selects upper case. The lower-case value is the same one the authorization
// test expects inside a message, since both use the same method, URI, realm, nonce and password.
TEST(AirPlayRTSPTest, DigestInLowerAndUpperCase) {
  // Values from an independent MD5 (RFC 2617 without qop).
  EXPECT_EQ(AirPlayRTSP::digestResponse("ANNOUNCE", "rtsp://127.0.0.1/0123456789", "raop", "6A5NVdjVdeo", "s3cret",
                                        false),
            "dec845ac9e56d21317c87d98c8fada99");
  // Upper case reaches into HA1 and HA2 as well, so it is a different digest, not a recased one.
  EXPECT_EQ(AirPlayRTSP::digestResponse("ANNOUNCE", "rtsp://127.0.0.1/0123456789", "raop", "6A5NVdjVdeo", "s3cret",
                                        true),
            "488C008400F5C4DD43BD784562CEFE52");
}

TEST(AirPlayRTSPTest, AnswersAreCollectedToTheirBlankLineAndContentLength) {
  struct Case {
    const char* received;
    // Bytes from the start of the buffer to the end of the first answer, or nullopt while more
    // must arrive.
    std::optional<std::size_t> length;
  };
  const std::string ok = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n";
  // The 42 is 17 bytes of status line, 19 of Content-Length line, 2 of blank line and 4 of
  // content. Bytes after that belong to the next answer and are not counted, so two joined answers
  // give only the first one's length. The header name matches in either case, and a huge announced
  // length just stays incomplete.
  const Case cases[] = {
      {"", std::nullopt},
      {"RTSP/1.0 200 OK\r\nCSeq: 1\r\n", std::nullopt},
      {"RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n", ok.size()},
      {"RTSP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nab", std::nullopt},
      {"RTSP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nabcd", 42},
      {"RTSP/1.0 200 OK\r\ncontent-length: 4\r\n\r\nabcdRTSP/1.0", 42},
      {"RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\nRTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n", ok.size()},
      {"RTSP/1.0 200 OK\r\nContent-Length: 99999999\r\n\r\nab", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AirPlayRTSP::completeAnswerLength(bytesOf(c.received)), c.length) << c.received;
  }
}

TEST(AirPlayRTSPTest, AnswersAreClassifiedByTheirTrimmedStatus) {
  struct Case {
    const char* answer;
    AirPlayRTSP::AnswerClass expected;
  };
  // Spaces around the status do not matter: the second row still reads as 200 OK. A status other
  // than 200 or 401, or another protocol name, falls to Other.
  const Case cases[] = {
      {"RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n", AirPlayRTSP::AnswerClass::Ok},
      {"RTSP/1.0    200 OK   \r\n\r\n", AirPlayRTSP::AnswerClass::Ok},
      {"RTSP/1.0 401 Unauthorized\r\n\r\n", AirPlayRTSP::AnswerClass::Unauthorized},
      {"RTSP/1.0 453 Not Enough Bandwidth\r\n\r\n", AirPlayRTSP::AnswerClass::Other},
      {"RTSP/1.0 200 OK", AirPlayRTSP::AnswerClass::Other},  // no line end: no status
      {"HTTP/1.1 200 OK\r\n\r\n", AirPlayRTSP::AnswerClass::Other},
      {"", AirPlayRTSP::AnswerClass::Other},
  };
  for (const Case& c : cases) EXPECT_EQ(AirPlayRTSP::classify(c.answer), c.expected) << c.answer;
}

TEST(AirPlayRTSPTest, ChallengeValuesAreReadFromTheirQuotes) {
  const std::string answer =
      "RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"raop\", nonce=\"6A5NVdjVdeo\"\r\n\r\n";
  EXPECT_EQ(AirPlayRTSP::challengeValue(answer, "realm"), "raop");
  EXPECT_EQ(AirPlayRTSP::challengeValue(answer, "nonce"), "6A5NVdjVdeo");
  // A missing name and an unclosed quote both give nullopt, so a cut-off value is never returned
  // as if it were whole.
  EXPECT_EQ(AirPlayRTSP::challengeValue("RTSP/1.0 401 Unauthorized\r\n\r\n", "nonce"), std::nullopt);
  EXPECT_EQ(AirPlayRTSP::challengeValue("nonce=\"unterminated", "nonce"), std::nullopt);
}

// Each CRLF becomes a line feed and a tab, which indents every line after the first; a closing
// CRLF therefore leaves a trailing tab.
TEST(AirPlayRTSPTest, LogShowsTextBodiesAndOnlyTheHeaderOfAnImage) {
  EXPECT_EQ(AirPlayRTSP::logText(bytesOf("SET_PARAMETER x RTSP/1.0\r\n\r\nvolume: 0.000000\r\n")),
            "SET_PARAMETER x RTSP/1.0\n\t\n\tvolume: 0.000000\n\t");
  Data image = bytesOf("SET_PARAMETER x RTSP/1.0\r\nContent-Type: image/jpeg\r\n\r\n");
  // These bytes are not text, and the expected log stops right after the blank line.
  image.insert(image.end(), {0xFF, 0xD8, 0xFF, 0xE0, 0x80});
  EXPECT_EQ(AirPlayRTSP::logText(image), "SET_PARAMETER x RTSP/1.0\n\tContent-Type: image/jpeg\n\t\n\t");
}

// The digest in a log would let a weak password be guessed offline: the log shows every other line.
TEST(AirPlayRTSPTest, LogHidesTheAuthorizationValue) {
  AirPlayRTSPRequest request = baseRequest();
  request.realm = "raop";
  request.nonce = "n0nce";
  request.password = "s3cret";
  request.contentType = "text/parameters";
  request.content = bytesOf("volume: 0.000000\r\n");
  // The copy keeps the credentials, so both messages carry a digest and differ only in their body:
  // one is logged as text, the other left out.
  AirPlayRTSPRequest image = request;
  image.contentType = "image/jpeg";
  image.content = Data{0xFF, 0xD8, 0xFF, 0xE0, 0x80};
  for (const AirPlayRTSPRequest& r : {request, image}) {
    SCOPED_TRACE(*r.contentType);
    const Data message = AirPlayRTSP::message(r);
    // Without this check the searches below for the nonce and the response would pass on a message
    // that never had them.
    ASSERT_NE(textOf(message).find("\r\nAuthorization: Digest username=\"iTunes\""), std::string::npos);
    const std::string logged = AirPlayRTSP::logText(message);
    // The header's name stays and only its value is replaced; the blank line after it must survive
    // too.
    EXPECT_NE(logged.find("\n\tDACP-ID: 00112233AABBCCDD\n\tAuthorization: (hidden)\n\t\n\t"), std::string::npos)
        << logged;
    EXPECT_EQ(logged.find("n0nce"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("response="), std::string::npos) << logged;
  }
  // Hiding the header must not cost the text body that follows it.
  EXPECT_NE(AirPlayRTSP::logText(AirPlayRTSP::message(request)).find("\n\tvolume: 0.000000\n\t"), std::string::npos);
  // Only header lines: a body that says the word is the body.
  EXPECT_EQ(AirPlayRTSP::logText(bytesOf("SET_PARAMETER x RTSP/1.0\r\n\r\nx\r\nAuthorization: y\r\n")),
            "SET_PARAMETER x RTSP/1.0\n\t\n\tx\n\tAuthorization: y\n\t");
}

}  // namespace
}  // namespace quellora
