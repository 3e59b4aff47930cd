/*
 * Exercises UrlConnection over real loopback sockets against TestHttpServer, checking both what
 * the caller gets back and the exact bytes that were sent. Most tests build a request with
 * requestFor(), send it, then inspect the response or error and the server's recorded requests.
 * Server handlers run on the server's thread and completions on a dispatch queue, so state shared
 * between threads is atomic or under a mutex. The asynchronous tests use bounded waits, so a lost
 * completion ends as a failed check and not as a hang.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "TestHttpServer.h"
#include "foundation/DispatchQueue.h"
#include "foundation/RunLoop.h"
#include "foundation/UrlConnection.h"

namespace foundation {
namespace {

using testing::TestHttpServer;
using namespace std::chrono_literals;

// A header name that occurs twice keeps only its last value, because the map is filled by
// assignment.
struct ParsedRequest {
  std::string requestLine;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// Needs a complete head, which holds for recorded requests: the server stores one only after it
// has found the blank line. For "GET / HTTP/1.1\r\nHost: a\r\n\r\n" the head ends at 23, the lines
// start at 0 and 16, and the body starts at 27.
ParsedRequest parse(const std::string& raw) {
  ParsedRequest parsed;
  const std::size_t headEnd = raw.find("\r\n\r\n");
  parsed.body = raw.substr(headEnd + 4);
  std::size_t lineStart = 0;
  while (lineStart < headEnd) {
    const std::size_t lineEnd = raw.find("\r\n", lineStart);
    const std::string line = raw.substr(lineStart, lineEnd - lineStart);
    if (lineStart == 0) {
      parsed.requestLine = line;
    } else {
      const std::size_t colon = line.find(": ");
      std::string name = line.substr(0, colon);
      // The cast to unsigned char matters: tolower() is undefined for negative values other than
      // EOF.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      parsed.headers[name] = line.substr(colon + 2);
    }
    // After the last header line lineEnd equals headEnd, so this step moves past headEnd and ends
    // the loop.
    lineStart = lineEnd + 2;
  }
  return parsed;
}

Data bytesOf(const std::string& text) { return Data(text.begin(), text.end()); }
std::string textOf(const Data& bytes) { return std::string(bytes.begin(), bytes.end()); }

// ASSERT_TRUE cannot be used in a function that returns a value, so a bad URL is reported with
// EXPECT_TRUE and a file URL stands in to let the function return.
UrlRequest requestFor(const std::string& text) {
  std::optional<Url> url = Url::fromString(text);
  EXPECT_TRUE(url) << text;
  return UrlRequest(url.value_or(Url::fileUrl("/")));
}

class UrlConnectionTest : public ::testing::Test {
 protected:
  // A proxy from the environment would take loopback requests elsewhere.
  void SetUp() override { setenv("no_proxy", "*", 1); }
};

// Compares the request as received with the one built, byte for byte, so any change to the body,
// its framing or the headers set here shows up.
TEST_F(UrlConnectionTest, MultipartPostSendsExactlyTheRequestBuilt) {
  TestHttpServer server(
      [](const std::string&) { return TestHttpServer::reply("200 OK", "Thanks!", "X-Upload-Id: 42\r\n"); });

  // A binary part with NUL bytes and line ends in it, as a zipped log would be, and large enough
  // (over 1 MiB) that curl would otherwise hold it back for a "100 Continue".
  std::string archive;
  // Since 7 and 256 share no factor, the low byte of i * 7 runs through all 256 values, NUL, CR
  // and LF included, before it repeats.
  for (int i = 0; i < 1'200'000; ++i) archive.push_back(static_cast<char>(i * 7));
  archive += "\r\n--0xKhTmLbOuNdArY\0tail";
  const std::string body =
      "--0xKhTmLbOuNdArY\r\nContent-Disposition: form-data; name=\"UserFile\"; "
      "filename=\"test.bin\"\r\n\r\n" +
      archive + "\r\n--0xKhTmLbOuNdArY--\r\n";
  UrlRequest request = requestFor(server.url("/post.php"));
  request.httpMethod = "POST";
  request.setValueForHttpHeaderField("multipart/form-data; boundary=0xKhTmLbOuNdArY", "Content-Type");
  // The body holds NUL bytes, so it is copied by iterators and not as a C string.
  request.httpBody = bytesOf(body);

  Error error;
  const std::optional<UrlResponse> response = UrlConnection::sendSynchronousRequest(request, &error);
  ASSERT_TRUE(response) << error.description();
  EXPECT_EQ(response->statusCode, 200);
  EXPECT_EQ(textOf(response->body), "Thanks!");
  // The server sent "X-Upload-Id"; the lower-case name checks that the lookup ignores case.
  EXPECT_EQ(valueForHttpHeaderField(response->headerFields, "x-upload-id"), "42");

  // Must stop the test here if it fails, because the next line indexes the first request.
  ASSERT_EQ(server.requests().size(), 1u);
  const ParsedRequest sent = parse(server.requests()[0]);
  EXPECT_EQ(sent.requestLine, "POST /post.php HTTP/1.1");
  EXPECT_EQ(sent.headers.at("host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(sent.headers.at("content-type"), "multipart/form-data; boundary=0xKhTmLbOuNdArY");
  EXPECT_EQ(sent.headers.at("content-length"), std::to_string(body.size()));
  // The test server sends no interim "100 Continue", so a client that asked for one would be left
  // waiting for it.
  EXPECT_FALSE(sent.headers.contains("expect"));
  // The body must go out with a plain Content-Length. The server knows no chunked encoding and
  // would take such a request as having no body.
  EXPECT_FALSE(sent.headers.contains("transfer-encoding"));
  EXPECT_EQ(sent.body, body);
}

// A GET is sent on to the redirect target without the caller's help, and only the last answer is
// returned.
TEST_F(UrlConnectionTest, GetFollowsRedirectsAndReportsTheFinalResponse) {
  TestHttpServer server([](const std::string& raw) -> std::optional<std::string> {
    // The space after "/old" makes the whole path match. The Location is relative, so the client
    // has to resolve it against the URL it asked for.
    if (raw.starts_with("GET /old ")) return TestHttpServer::reply("302 Found", "", "Location: /new?id=7\r\n");
    return TestHttpServer::reply("200 OK", "article-17", "Content-Type: text/plain\r\n");
  });
  UrlRequest request = requestFor(server.url("/old"));
  request.setValueForHttpHeaderField("en", "Accept-Language");

  const std::optional<UrlResponse> response = UrlConnection::sendSynchronousRequest(request);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->statusCode, 200);
  EXPECT_EQ(textOf(response->body), "article-17");
  // The response carries the URL that was finally loaded, not the one requested.
  EXPECT_EQ(response->url.absoluteString(), server.url("/new?id=7"));
  EXPECT_EQ(valueForHttpHeaderField(response->headerFields, "Content-Type"), "text/plain");
  // Headers of the 302 answer must not be mixed into those of the final one.
  EXPECT_EQ(valueForHttpHeaderField(response->headerFields, "Location"), std::nullopt);

  const std::vector<std::string> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(parse(requests[1]).requestLine, "GET /new?id=7 HTTP/1.1");
  // A header set by the caller is sent again on the redirected request.
  EXPECT_EQ(parse(requests[1]).headers.at("accept-language"), "en");
}

// An HTTP status such as 404 is a successful transfer with a response, not an Error. A redirect of
// a POST is handed back as it is.
TEST_F(UrlConnectionTest, HttpErrorStatusesAndPostRedirectsAreResponses) {
  TestHttpServer server([](const std::string& raw) -> std::optional<std::string> {
    if (raw.starts_with("POST ")) return TestHttpServer::reply("303 See Other", "", "Location: /elsewhere\r\n");
    return TestHttpServer::reply("404 Not Found", "missing");
  });
  const std::optional<UrlResponse> missing = UrlConnection::sendSynchronousRequest(requestFor(server.url("/x")));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->statusCode, 404);
  EXPECT_EQ(textOf(missing->body), "missing");

  UrlRequest post = requestFor(server.url("/form"));
  post.httpMethod = "POST";
  const std::optional<UrlResponse> redirected = UrlConnection::sendSynchronousRequest(post);
  ASSERT_TRUE(redirected);
  EXPECT_EQ(redirected->statusCode, 303);
  // One GET and one POST. Had the 303 been followed, there would be a third request and the status
  // would be 404 from the handler's other branch.
  EXPECT_EQ(server.requests().size(), 2u);
}

// The handler returns nothing, so the server takes the request and then holds the connection open.
// Only the client's own 300 ms limit can end the transfer.
TEST_F(UrlConnectionTest, TimesOutWhenTheServerNeverAnswers) {
  TestHttpServer server([](const std::string&) { return std::nullopt; });
  UrlRequest request = requestFor(server.url("/slow"));
  request.timeoutInterval = 300ms;

  Error error;
  EXPECT_FALSE(UrlConnection::sendSynchronousRequest(request, &error));
  EXPECT_EQ(error.domain, "NSURLErrorDomain");
  EXPECT_EQ(error.code, UrlConnection::kTimedOutCode);
  EXPECT_NE(error.localizedDescription.find("timed out"), std::string::npos) << error.localizedDescription;
  // The failing URL travels in the error, so a caller can report it without keeping the request.
  EXPECT_EQ(error.userInfo["NSErrorFailingURLStringKey"], Value(server.url("/slow")));
}

TEST_F(UrlConnectionTest, RefusedConnectionIsAnError) {
  // A port that was just free: nothing listens on it.
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Binding with port zero makes the system choose a port, and getsockname() reads it back. The
  // socket never listens and is closed before the request is sent.
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  close(probe);

  Error error;
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  EXPECT_FALSE(UrlConnection::sendSynchronousRequest(requestFor(url), &error));
  EXPECT_EQ(error.code, UrlConnection::kCannotConnectToHostCode);
  EXPECT_FALSE(error.localizedDescription.empty());
}

// The first half covers protocols: a redirect to a file URL, and schemes the connection does not
// load. The second half covers text that would change the request on the wire.
TEST_F(UrlConnectionTest, RequestsThatCouldInjectOrReachOtherProtocolsAreRefused) {
  TestHttpServer server(
      [](const std::string&) { return TestHttpServer::reply("302 Found", "", "Location: file:///etc/passwd\r\n"); });
  // Only "RedirectToFile" needs the network, as its refusal comes after the server's answer. The
  // other two are refused on their scheme alone.
  const struct {
    const char* name;
    UrlRequest request;
    long code;
  } cases[] = {
      {"RedirectToFile", requestFor(server.url("/r")), UrlConnection::kUnsupportedUrlCode},
      {"OtherScheme", requestFor("ftp://127.0.0.1/x"), UrlConnection::kUnsupportedUrlCode},
      {"OpaqueScheme", requestFor("about:blank"), UrlConnection::kUnsupportedUrlCode},
  };
  for (const auto& c : cases) {
    Error error;
    EXPECT_FALSE(UrlConnection::sendSynchronousRequest(c.request, &error)) << c.name;
    EXPECT_EQ(error.code, c.code) << c.name << ": " << error.description();
  }
  EXPECT_EQ(server.requests().size(), 1u);  // only the redirecting request reached the server

  UrlRequest injected = requestFor(server.url("/h"));
  // Written out unchanged, this value would end the X-Note line and start a second header,
  // X-Injected.
  injected.setValueForHttpHeaderField("x\r\nX-Injected: 1", "X-Note");
  UrlRequest badName = requestFor(server.url("/h"));
  // A space is not allowed in a header name.
  badName.setValueForHttpHeaderField("1", "Bad Name");
  UrlRequest badMethod = requestFor(server.url("/h"));
  // The method is the first thing in the request line, so this text would supply a complete
  // request line of its own.
  badMethod.httpMethod = "GET /evil HTTP/1.1\r\n";
  for (const UrlRequest* request : {&injected, &badName, &badMethod}) {
    Error error;
    EXPECT_FALSE(UrlConnection::sendSynchronousRequest(*request, &error));
    EXPECT_FALSE(error.localizedDescription.empty());
  }
  // The count is unchanged from the first half, which shows that all three were refused before
  // anything was sent.
  EXPECT_EQ(server.requests().size(), 1u);
}

// File URLs go through the same call as HTTP ones and return the file's bytes as the body. The
// space in the file name checks that the path is decoded again before the file is opened.
TEST_F(UrlConnectionTest, LoadsFileUrls) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("url-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / "cover art.png";
  // The length is given because the data contains a NUL, where a plain C string would end: 8
  // signature bytes, the NUL and "data" make 13.
  std::ofstream(file, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\0data", 13);

  const std::optional<UrlResponse> loaded =
      UrlConnection::sendSynchronousRequest(UrlRequest(Url::fileUrl(file.string())));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(textOf(loaded->body), std::string("\x89PNG\r\n\x1a\n\0data", 13));

  Error error;
  EXPECT_FALSE(UrlConnection::sendSynchronousRequest(UrlRequest(Url::fileUrl((folder / "none.png").string())), &error));
  EXPECT_EQ(error.code, UrlConnection::kFileDoesNotExistCode);
  std::filesystem::remove_all(folder);
}

// The server answers only after a task on the same serial queue has run. If the transfer occupied
// the queue, that task could not run until the transfer was over, and the order of events would
// differ.
TEST_F(UrlConnectionTest, AsynchronousCompletionRunsOnTheGivenQueueWithoutBlockingIt) {
  std::atomic<bool> release{false};
  TestHttpServer server([&](const std::string&) -> std::optional<std::string> {
    // Bounded to 10,000 sleeps of at least 1 ms, so the server's destructor can still join its
    // thread if `release` is never set.
    for (int waited = 0; !release && waited < 10'000; ++waited) std::this_thread::sleep_for(1ms);
    return TestHttpServer::reply("200 OK", "first");
  });
  std::shared_ptr<DispatchQueue> queue = DispatchQueue::serial("url-test");

  std::mutex mutex;
  std::vector<std::string> events;  // guarded by mutex
  std::atomic<bool> done{false};
  UrlConnection::sendAsynchronousRequest(requestFor(server.url("/news")), queue,
                                         [&](std::optional<UrlResponse> response, std::optional<Error> error) {
                                           std::lock_guard lock(mutex);
                                           // Records where the completion ran as text, so one
                                           // comparison at the end checks both the queue and the
                                           // order.
                                           events.push_back(queue->isCurrent() ? "completion on queue" : "elsewhere");
                                           events.push_back(response ? textOf(response->body) : error->description());
                                           // Set last, so that both events are already recorded
                                           // when the waiting test sees it.
                                           done = true;
                                         });
  // While the transfer waits for the server, the queue keeps running its own work.
  queue->async([&] {
    std::lock_guard lock(mutex);
    events.push_back("queue task");
    release = true;
  });

  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(done);
  // The completion sets `done` while it holds the mutex, so taking the mutex here also waits for
  // it to finish with the shared state.
  std::lock_guard lock(mutex);
  EXPECT_EQ(events, (std::vector<std::string>{"queue task", "completion on queue", "first"}));
}

// Two servers are needed because one TestHttpServer serves its connections one after another,
// which would serialize the requests whatever the client did.
TEST_F(UrlConnectionTest, AsynchronousTransfersRunConcurrently) {
  // The slow server answers only once the fast one has been asked: serialized transfers would
  // keep the second request waiting behind the first.
  std::atomic<bool> fastAsked{false};
  TestHttpServer fast([&](const std::string&) {
    fastAsked = true;
    return TestHttpServer::reply("200 OK", "fast");
  });
  TestHttpServer slow([&](const std::string&) {
    for (int waited = 0; !fastAsked && waited < 10'000; ++waited) std::this_thread::sleep_for(1ms);
    // The text tells how the wait ended: "slow alone" means that it ran out before the fast server
    // was asked.
    return TestHttpServer::reply("200 OK", fastAsked ? "slow after fast" : "slow alone");
  });
  std::shared_ptr<DispatchQueue> queue = DispatchQueue::serial("url-concurrency-test");

  std::mutex mutex;
  std::vector<std::string> bodies;  // guarded by mutex
  // Used for both requests. A failed transfer adds its error text, so the count still reaches two
  // and the final comparison shows the error.
  const auto record = [&](std::optional<UrlResponse> response, std::optional<Error> error) {
    std::lock_guard lock(mutex);
    bodies.push_back(response ? textOf(response->body) : error->description());
  };
  UrlConnection::sendAsynchronousRequest(requestFor(slow.url("/")), queue, record);
  std::this_thread::sleep_for(50ms);  // let the slow request reach its server first
  UrlConnection::sendAsynchronousRequest(requestFor(fast.url("/")), queue, record);

  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    {
      std::lock_guard lock(mutex);
      // The break also releases the lock, as it leaves the inner scope. Sleeping happens outside
      // that scope so that completions can take the mutex.
      if (bodies.size() == 2 || std::chrono::steady_clock::now() > deadline) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  std::lock_guard lock(mutex);
  std::sort(bodies.begin(), bodies.end());  // both answers leave at about the same moment
  EXPECT_EQ(bodies, (std::vector<std::string>{"fast", "slow after fast"}));
}

// The test's own thread runs the main queue, so the completions execute only while it is inside
// runUntil(). That is why the plain variables captured here need no mutex.
TEST_F(UrlConnectionTest, AsynchronousFailureReachesTheMainQueue) {
  TestHttpServer server([](const std::string&) { return std::nullopt; });
  UrlRequest request = requestFor(server.url("/slow"));
  request.timeoutInterval = 200ms;

  std::optional<Error> failure;
  bool onMainThread = false;
  bool called = false;
  UrlConnection::sendAsynchronousRequest(std::move(request), DispatchQueue::main(),
                                         [&](std::optional<UrlResponse> response, std::optional<Error> error) {
                                           EXPECT_FALSE(response);
                                           failure = std::move(error);
                                           onMainThread = RunLoop::isMainThread();
                                           called = true;
                                         });
  // Refused before anything is sent: still on the queue, never inside the call.
  std::optional<long> refusedCode;
  UrlConnection::sendAsynchronousRequest(requestFor("ftp://127.0.0.1/x"), DispatchQueue::main(),
                                         [&](std::optional<UrlResponse>, std::optional<Error> error) {
                                           // A missing error is stored as 0 so that the wait below
                                           // still ends and the comparison of codes reports the
                                           // failure.
                                           refusedCode = error ? error->code : 0;
                                         });
  // The main queue has not been run since the call, so a value here would mean that the completion
  // was invoked directly.
  EXPECT_FALSE(refusedCode);

  // Waits for both completions, whichever comes first; the timeout needs about 200 ms, well inside
  // the 10 seconds.
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return called && refusedCode; }, 10s));
  EXPECT_TRUE(onMainThread);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code, UrlConnection::kTimedOutCode);
  EXPECT_EQ(refusedCode, UrlConnection::kUnsupportedUrlCode);
}

}  // namespace
}  // namespace foundation
