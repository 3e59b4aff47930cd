#include "UrlConnection.h"

#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include <curl/curl.h>

namespace foundation {
namespace {

constexpr const char* kErrorDomain = "NSURLErrorDomain";
constexpr long kMaximumRedirects = 16;

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using CurlList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

Error makeError(long code, std::string description, const Url& url) {
  Error error;
  error.domain = kErrorDomain;
  error.code = code;
  error.localizedDescription = std::move(description);
  error.userInfo["NSErrorFailingURLStringKey"] = url.absoluteString();
  return error;
}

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

bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!isTokenCharacter(c)) return false;
  }
  return true;
}

// A value may not end the header line early or smuggle in another one.
bool isFieldValue(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

// Accumulates the headers of the response being received; a redirect or an interim "100 Continue"
// starts over with the next status line.
size_t receiveHeader(char* bytes, size_t size, size_t count, void* context) {
  auto& fields = *static_cast<HttpHeaderFields*>(context);
  std::string_view line(bytes, size * count);
  if (line.starts_with("HTTP/")) {
    fields.clear();
    return size * count;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return size * count;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  fields.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return size * count;
}

size_t receiveBody(char* bytes, size_t size, size_t count, void* context) {
  auto& body = *static_cast<Data*>(context);
  body.insert(body.end(), bytes, bytes + size * count);
  return size * count;
}

void initializeCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::optional<UrlResponse> UrlConnection::sendSynchronousRequest(const UrlRequest& request, Error* error) {
  const auto fail = [&](long code, std::string description) -> std::optional<UrlResponse> {
    if (error) *error = makeError(code, std::move(description), request.url);
    return std::nullopt;
  };

  const std::string& scheme = request.url.scheme();
  const char* protocols = scheme == "http" || scheme == "https" ? "http,https" : scheme == "file" ? "file" : nullptr;
  if (!protocols) return fail(kUnsupportedUrlCode, "unsupported URL scheme \"" + scheme + "\"");
  if (!isToken(request.httpMethod)) return fail(kUnknownErrorCode, "invalid HTTP method");

  CurlList headerList(nullptr, &curl_slist_free_all);
  const auto addHeader = [&](const std::string& line) {
    // The list's head changes only with its first entry; on failure the old list stays intact.
    curl_slist* head = curl_slist_append(headerList.get(), line.c_str());
    if (!head) return false;
    (void)headerList.release();
    headerList.reset(head);
    return true;
  };
  for (const auto& [name, value] : request.headerFields) {
    if (!isToken(name) || !isFieldValue(value)) return fail(kUnknownErrorCode, "invalid header field \"" + name + "\"");
    // curl's way to send a field with an empty value is "Name;".
    if (!addHeader(value.empty() ? name + ";" : name + ": " + value)) return fail(kUnknownErrorCode, "out of memory");
  }
  // Without this curl holds back bodies over 1 KiB waiting for "100 Continue", which many servers never send.
  if (!valueForHttpHeaderField(request.headerFields, "Expect") && !addHeader("Expect:")) {
    return fail(kUnknownErrorCode, "out of memory");
  }

  initializeCurlOnce();
  CurlHandle curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return fail(kUnknownErrorCode, "cannot start a transfer");
  CURL* handle = curl.get();

  UrlResponse response{request.url, 0, {}, {}};
  char errorText[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(handle, CURLOPT_URL, request.url.absoluteString().c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList.get());
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &receiveHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &response.headerFields);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &receiveBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response.body);
  if (request.timeoutInterval.count() > 0) {
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeoutInterval.count()));
  }

  const std::string& method = request.httpMethod;
  if (method == "GET" || method == "HEAD") {
    curl_easy_setopt(handle, method == "GET" ? CURLOPT_HTTPGET : CURLOPT_NOBODY, 1L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaximumRedirects);
  } else {
    if (method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.httpBody.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.httpBody.empty() ? "" : reinterpret_cast<const char*>(request.httpBody.data()));
  }

  const CURLcode result = curl_easy_perform(handle);
  if (result != CURLE_OK) return fail(errorCodeFor(result), errorText[0] ? errorText : curl_easy_strerror(result));

  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.statusCode);
  char* effectiveUrl = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effectiveUrl) == CURLE_OK && effectiveUrl) {
    if (std::optional<Url> finalUrl = Url::fromString(effectiveUrl)) response.url = std::move(*finalUrl);
  }
  return response;
}

void UrlConnection::sendAsynchronousRequest(UrlRequest request, std::shared_ptr<DispatchQueue> queue,
                                            Completion completion) {
  std::thread([request = std::move(request), queue = std::move(queue), completion = std::move(completion)]() mutable {
    Error error;
    std::optional<UrlResponse> response = sendSynchronousRequest(request, &error);
    std::optional<Error> failure;
    if (!response) failure = std::move(error);
    queue->async([completion = std::move(completion), response = std::move(response),
                  failure = std::move(failure)]() mutable { completion(std::move(response), std::move(failure)); });
  }).detach();
}

void UrlConnection::sendAsynchronousRequest(UrlRequest request, DispatchQueue& processQueue, Completion completion) {
  // Aliasing an empty owner: the queue outlives every transfer and is never deleted through this.
  sendAsynchronousRequest(std::move(request), std::shared_ptr<DispatchQueue>(std::shared_ptr<void>(), &processQueue),
                          std::move(completion));
}

}  // namespace foundation
