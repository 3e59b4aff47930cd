/*
 * Runs URL requests through libcurl, either on the calling thread or on one shared background
 * thread. Both ways build a Transfer, whose prepare() checks the request and sets up an easy
 * handle, let curl run it, and pass curl's result to finish(), which yields a response or an
 * Error. While curl runs, its callbacks fill the headers and body inside the Transfer, so the
 * object must stay at one address from prepare() to finish(). Asynchronous transfers pass through
 * a locked list to the background thread, which drives them together and hands the outcome to the
 * caller's queue.
 */
#include "UrlConnection.h"

#include <curl/curl.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "Thread.h"

namespace foundation {
namespace {

constexpr const char* kErrorDomain = "NSURLErrorDomain";
// With 16, the sixteenth redirect is still followed; a seventeenth ends the transfer with
// CURLE_TOO_MANY_REDIRECTS.
constexpr long kMaximumRedirects = 16;

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using CurlList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// Transfer::error passes the URL of the request, so after a redirect the failing URL is still the
// one the caller asked for.
Error makeError(long code, std::string description, const Url& url) {
  Error error;
  error.domain = kErrorDomain;
  error.code = code;
  error.localizedDescription = std::move(description);
  error.userInfo["NSErrorFailingURLStringKey"] = url.absoluteString();
  return error;
}

// Results without a case of their own fall to the unknown code. Exceeding the body limit surfaces
// as a plain write error or CURLE_FILESIZE_EXCEEDED and would land there too, so finish() handles
// it before calling this.
long errorCodeFor(CURLcode result) {
  switch (result) {
    case CURLE_OPERATION_TIMEDOUT: return UrlConnection::kTimedOutCode;
    case CURLE_UNSUPPORTED_PROTOCOL: return UrlConnection::kUnsupportedUrlCode;
    case CURLE_COULDNT_RESOLVE_HOST: return UrlConnection::kCannotFindHostCode;
    case CURLE_COULDNT_CONNECT: return UrlConnection::kCannotConnectToHostCode;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE: return UrlConnection::kNetworkConnectionLostCode;
    case CURLE_TOO_MANY_REDIRECTS: return UrlConnection::kHttpTooManyRedirectsCode;
    case CURLE_FILE_COULDNT_READ_FILE: return UrlConnection::kFileDoesNotExistCode;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE: return UrlConnection::kSecureConnectionFailedCode;
    default: return UrlConnection::kUnknownErrorCode;
  }
}

bool isTokenCharacter(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Used for method names and header names alike. "Content-Type" passes; an empty name, "X Y" and
// "Name:" fail, so a name cannot shift the colon that addHeader's line is split at.
bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!isTokenCharacter(c)) return false;
  }
  return true;
}

// A value may not end the header line early or smuggle in another one.
bool isFieldValue(std::string_view text) {
  // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
  // would end before it. A NUL in a value would also cut the line short, as addHeader hands it to
  // curl as a C string.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Accumulates the headers of the response being received; a redirect or an interim "100 Continue"
// starts over with the next status line.
size_t receiveHeader(char* bytes, size_t size, size_t count, void* context) {
  // curl calls this once per complete header line, and the bytes are not NUL-terminated. Returning
  // anything but the full length makes curl abort the transfer, so skipped lines also report it.
  auto& fields = *static_cast<HttpHeaderFields*>(context);
  std::string_view line(bytes, size * count);
  if (line.starts_with("HTTP/")) {
    fields.clear();
    return size * count;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  const std::size_t colon = line.find(':');
  // The blank line that ends the headers has no colon and is dropped here, as is a line with an
  // empty name.
  if (colon == std::string_view::npos || colon == 0) return size * count;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // "Content-Type:  text/html \r\n" is stored as "Content-Type" and "text/html". Repeated names
  // stay separate entries, in the order received.
  fields.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return size * count;
}

// The body received so far, up to the request's limit.
struct BodySink {
  Data* body;
  std::size_t limit;  // 0: none
  bool exceeded = false;
};

size_t receiveBody(char* bytes, size_t size, size_t count, void* context) {
  auto& sink = *static_cast<BodySink*>(context);
  const std::size_t length = size * count;
  // A body of exactly the limit passes: with a limit of 10 and 6 bytes held, a chunk of 4 is
  // stored, while a chunk of 5 would make 11 and stops the transfer.
  if (sink.limit > 0 && sink.body->size() + length > sink.limit) {
    // Lets finish() tell this stop from other write errors, since curl reports them with the same
    // code.
    sink.exceeded = true;
    return 0;  // curl ends the transfer with a write error
  }
  sink.body->insert(sink.body->end(), bytes, bytes + length);
  return length;
}

// Requests may be prepared on several threads at once, and global initialization must be finished
// before the first easy handle is made.
void initializeCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One request's easy handle with everything it points at, from set-up to result.
class Transfer {
 public:
  // The initializers rely on the order in which the members are declared: the response copies the
  // URL from _request, and the sink points into _response.
  explicit Transfer(UrlRequest request)
      : _request(std::move(request)), _response{_request.url, 0, {}, {}},
        _bodySink{&_response.body, _request.maximumBodyLength} {}

  // The easy handle holds the addresses of _response, _bodySink and _errorText; a copy would leave
  // it writing into the other object.
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Sets up the easy handle; a request that must not or cannot be sent fails here.
  std::optional<Error> prepare();
  CURL* handle() const { return _curl.get(); }
  // The response after curl reports `result` for the handle.
  std::optional<UrlResponse> finish(CURLcode result, Error* error);

 private:
  bool addHeader(const std::string& line);
  Error error(long code, std::string description) const {
    return makeError(code, std::move(description), _request.url);
  }

  // Const and kept for the whole transfer because curl does not copy the request body and reads it
  // from here while sending.
  const UrlRequest _request;
  CurlHandle _curl{nullptr, &curl_easy_cleanup};
  CurlList _headerList{nullptr, &curl_slist_free_all};
  UrlResponse _response;
  BodySink _bodySink;
  // Stays empty when curl has no detailed text for a failure; finish() then uses curl's general
  // text for the result code.
  char _errorText[CURL_ERROR_SIZE] = {};
};

bool Transfer::addHeader(const std::string& line) {
  // The list's head changes only with its first entry; on failure the old list stays intact.
  curl_slist* head = curl_slist_append(_headerList.get(), line.c_str());
  if (!head) return false;
  (void)_headerList.release();
  // Appending to a non-empty list returns the same head, so without the release above, this reset
  // would free the list just extended.
  _headerList.reset(head);
  return true;
}

std::optional<Error> Transfer::prepare() {
  const std::string& scheme = _request.url.scheme();
  const char* protocols = scheme == "http" || scheme == "https" ? "http,https" : scheme == "file" ? "file" : nullptr;
  // The checks come before the easy handle is created, so a refused request never reaches the
  // network.
  if (!protocols) return error(UrlConnection::kUnsupportedUrlCode, "unsupported URL scheme \"" + scheme + "\"");
  if (!isToken(_request.httpMethod)) return error(UrlConnection::kUnknownErrorCode, "invalid HTTP method");

  for (const auto& [name, value] : _request.headerFields) {
    if (!isToken(name) || !isFieldValue(value)) {
      return error(UrlConnection::kUnknownErrorCode, "invalid header field \"" + name + "\"");
    }
    // curl's way to send a field with an empty value is "Name;".
    if (!addHeader(value.empty() ? name + ";" : name + ": " + value)) {
      return error(UrlConnection::kUnknownErrorCode, "out of memory");
    }
  }
  // Without this curl holds back large bodies waiting for a "100 Continue" that many servers never send.
  if (!valueForHttpHeaderField(_request.headerFields, "Expect") && !addHeader("Expect:")) {
    return error(UrlConnection::kUnknownErrorCode, "out of memory");
  }

  initializeCurlOnce();
  _curl.reset(curl_easy_init());
  if (!_curl) return error(UrlConnection::kUnknownErrorCode, "cannot start a transfer");
  CURL* handle = _curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, _request.url.absoluteString().c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, protocols);
  // A redirect from a web server to a file URL fails as an unsupported protocol instead of reading
  // a local file.
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for its timeouts, which would not suit a process with several
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, _errorText);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, _headerList.get());
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &receiveHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &_response.headerFields);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &receiveBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &_bodySink);
  if (_request.maximumBodyLength > 0) {
    // Lets curl refuse a response at once when its announced length is over the limit. Bodies
    // without an announced length are caught in receiveBody.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(_request.maximumBodyLength));
  }
  if (_request.timeoutInterval.count() > 0) {
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(_request.timeoutInterval.count()));
  }

  const std::string& method = _request.httpMethod;
  if (method == "GET" || method == "HEAD") {
    curl_easy_setopt(handle, method == "GET" ? CURLOPT_HTTPGET : CURLOPT_NOBODY, 1L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaximumRedirects);
  } else {
    // Setting the post fields below already selects POST; other methods keep that way of sending a
    // body and replace just the method name. Redirects are not followed here, so a 3xx status
    // comes back as the response.
    if (method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    const Data& body = _request.httpBody;
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // An empty vector may give a null pointer, which would make curl ask a read callback for the
    // body; "" sends a body of zero length.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.empty() ? "" : reinterpret_cast<const char*>(body.data()));
  }
  return std::nullopt;
}

std::optional<UrlResponse> Transfer::finish(CURLcode result, Error* failure) {
  // Must come before the general failure test, which would report a body stopped by receiveBody as
  // an unknown error.
  if (_bodySink.exceeded || result == CURLE_FILESIZE_EXCEEDED) {
    if (failure) {
      *failure = error(UrlConnection::kDataLengthExceedsMaximumCode,
                       "the response is longer than " + std::to_string(_request.maximumBodyLength) + " bytes");
    }
    return std::nullopt;
  }
  if (result != CURLE_OK) {
    if (failure) *failure = error(errorCodeFor(result), _errorText[0] ? _errorText : curl_easy_strerror(result));
    return std::nullopt;
  }
  curl_easy_getinfo(handle(), CURLINFO_RESPONSE_CODE, &_response.statusCode);
  char* effectiveUrl = nullptr;
  if (curl_easy_getinfo(handle(), CURLINFO_EFFECTIVE_URL, &effectiveUrl) == CURLE_OK && effectiveUrl) {
    // If the final URL does not parse, the response keeps the URL of the request.
    if (std::optional<Url> finalUrl = Url::fromString(effectiveUrl)) _response.url = std::move(*finalUrl);
  }
  // Moves the response out, so finish() can deliver it just once per transfer.
  return std::move(_response);
}

// The one thread that runs every asynchronous transfer, concurrently, through curl's multi
// interface. It lives as long as the process: at exit, transfers still running are abandoned.
class TransferThread {
 public:
  static TransferThread& shared() {
    // Never deleted, so the detached thread cannot outlast the object it works on, even during
    // exit.
    static TransferThread* const thread = new TransferThread;
    return *thread;
  }

  // Any thread. `done` runs on the transfer thread once the transfer ends.
  void start(std::unique_ptr<Transfer> transfer, std::function<void(std::unique_ptr<Transfer>, CURLcode)> done) {
    {
      std::lock_guard lock(_mutex);
      _incoming.push_back({std::move(transfer), std::move(done)});
    }
    // The one curl call made on the multi handle from other threads. A wakeup sent while the
    // thread is not polling is remembered and ends its next poll at once, so a new job does not
    // wait out the timeout.
    curl_multi_wakeup(_multi);
  }

 private:
  struct Job {
    std::unique_ptr<Transfer> transfer;
    std::function<void(std::unique_ptr<Transfer>, CURLcode)> done;
  };

  TransferThread() : _multi(curl_multi_init()) {
    // Started in the body, after all members are initialized, because run() uses the mutex and the
    // list straight away.
    foundation::Thread::start([this] { run(); }).detach();
  }

  void run() {
    // Holds the transfers by pointer, so growing or erasing moves the jobs but not the Transfer
    // objects curl points into.
    std::vector<Job> running;  // transfer thread only
    for (;;) {
      {
        std::lock_guard lock(_mutex);
        for (Job& job : _incoming) {
          curl_multi_add_handle(_multi, job.transfer->handle());
          running.push_back(std::move(job));
        }
        _incoming.clear();
      }
      int active = 0;
      curl_multi_perform(_multi, &active);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(_multi, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        const auto job = std::find_if(running.begin(), running.end(),
                                      [&](const Job& j) { return j.transfer->handle() == message->easy_handle; });
        if (job == running.end()) continue;
        // Copied first, because removing the handle invalidates the message.
        const CURLcode result = message->data.result;
        curl_multi_remove_handle(_multi, job->transfer->handle());
        Job finished = std::move(*job);
        running.erase(job);
        // Runs without the lock, after the job has left the list. It holds up all other transfers
        // while it runs, so it should do no more than finish the transfer and queue the
        // completion.
        finished.done(std::move(finished.transfer), result);
      }
      curl_multi_poll(_multi, nullptr, 0, 1000, nullptr);
    }
  }

  CURLM* const _multi;
  std::mutex _mutex;
  std::vector<Job> _incoming;  // guarded by _mutex
};

}  // namespace

std::optional<UrlResponse> UrlConnection::sendSynchronousRequest(const UrlRequest& request, Error* error) {
  Transfer transfer(request);
  if (std::optional<Error> refused = transfer.prepare()) {
    if (error) *error = std::move(*refused);
    return std::nullopt;
  }
  // The transfer lives on this stack frame, which is enough because curl_easy_perform returns
  // after the exchange has ended.
  return transfer.finish(curl_easy_perform(transfer.handle()), error);
}

void UrlConnection::sendAsynchronousRequest(UrlRequest request, std::shared_ptr<DispatchQueue> queue,
                                            Completion completion) {
  // Moves the completion out when called, so it may run once; each path below calls it a single
  // time. The captured queue pointer keeps the queue alive while the transfer runs.
  auto deliver = [queue, completion = std::move(completion)](std::optional<UrlResponse> response,
                                                             std::optional<Error> error) mutable {
    queue->async([completion = std::move(completion), response = std::move(response),
                  error = std::move(error)]() mutable { completion(std::move(response), std::move(error)); });
  };
  auto transfer = std::make_unique<Transfer>(std::move(request));
  if (std::optional<Error> refused = transfer->prepare()) {
    // A refusal is queued as well, so the completion is not called directly from within this
    // function.
    deliver(std::nullopt, std::move(refused));
    return;
  }
  TransferThread::shared().start(
      std::move(transfer), [deliver = std::move(deliver)](std::unique_ptr<Transfer> transfer, CURLcode result) mutable {
        Error error;
        std::optional<UrlResponse> response = transfer->finish(result, &error);
        transfer.reset();  // the easy handle goes before the caller hears of the result
        if (response) {
          deliver(std::move(response), std::nullopt);
        } else {
          deliver(std::nullopt, std::move(error));
        }
      });
}

void UrlConnection::sendAsynchronousRequest(UrlRequest request, DispatchQueue& processQueue, Completion completion) {
  // Aliasing an empty owner: the queue outlives every transfer and is never deleted through this.
  sendAsynchronousRequest(std::move(request), std::shared_ptr<DispatchQueue>(std::shared_ptr<void>(), &processQueue),
                          std::move(completion));
}

}  // namespace foundation
