#include "online/http_json_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>

#include "online/service_trust.h"
#include "update/curl_handle.h"

namespace duskmere::HttpJsonClient {

namespace {

constexpr const char* kUserAgent = "DuskmereLauncher/2.0";

struct CurlListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, CurlListFree>;

std::int64_t monotonicMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct Exchange {
  std::string* body = nullptr;
  bool overCap = false;
  std::int64_t timeoutMs = 0;
  std::int64_t lastActivityMs = 0;
  curl_off_t lastBytes = -1;
  CURL* handle = nullptr;
};

// Each status line starts an answer (an interim 100 or a redirect before the final one).
size_t onHeader(char* data, size_t size, size_t count, void* target) {
  const size_t bytes = size * count;
  auto& exchange = *static_cast<Exchange*>(target);
  if (bytes >= 5 && std::string_view(data, 5) == "HTTP/")
    exchange.body->clear();
  return bytes;
}

size_t onBody(char* data, size_t size, size_t count, void* target) {
  const size_t bytes = size * count;
  auto& exchange = *static_cast<Exchange*>(target);
  if (exchange.body->size() + bytes > kMaxAnswerBytes) {
    exchange.overCap = true;
    return 0;
  }
  // An exception must not cross libcurl; running out of memory fails the call instead.
  try {
    exchange.body->append(data, bytes);
  } catch (...) {
    return 0;
  }
  return bytes;
}

// The connect time-out covers name, TCP and TLS; after that, every wait for the next byte in
// either direction gets the whole time-out again, as the system client this stands in for
// times each send and receive separately.
int onTransferInfo(void* target, curl_off_t, curl_off_t downloaded, curl_off_t,
                   curl_off_t uploaded) {
  auto& exchange = *static_cast<Exchange*>(target);
  const std::int64_t now = monotonicMs();
  curl_off_t connectedAt = 0;
  curl_easy_getinfo(exchange.handle, CURLINFO_APPCONNECT_TIME_T, &connectedAt);
  const curl_off_t bytes = downloaded + uploaded;
  if (connectedAt == 0 || bytes != exchange.lastBytes) {
    exchange.lastBytes = bytes;
    exchange.lastActivityMs = now;
    return 0;
  }
  return now - exchange.lastActivityMs > exchange.timeoutMs ? 1 : 0;
}

void describe(HttpFailure* failure, int code, std::string reason) {
  if (failure)
    *failure = {code, std::move(reason)};
}

constexpr int kMaxRedirects = 10;

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using ParsedUrl = std::unique_ptr<CURLU, UrlFree>;

// The scheme, the lower-case host and the port of an absolute address; empty when it has none.
std::string originOf(const char* address) {
  ParsedUrl url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address, 0) != CURLUE_OK)
    return {};
  std::string origin;
  for (const CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* text = nullptr;
    if (curl_url_get(url.get(), part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK)
      return {};
    std::string piece = text;
    curl_free(text);
    for (char& c : piece)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    origin += piece + "|";
  }
  return origin;
}

// Where the answer just read sends the client, when the rules let it go there; else empty.
std::string redirectTarget(CURL* curl, long status, const std::string& from,
                           const CallRules& rules) {
  char* location = nullptr;
  if (rules.redirects != Redirects::SameHost || !isRedirect(status) ||
      curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location)
    return {};
  const std::string origin = originOf(location);
  if (origin.empty() || origin != originOf(from.c_str()) || origin.rfind("https|", 0) != 0)
    return {};
  return location;
}

}  // namespace

bool request(const std::string& host, const std::string& path, const std::string& verb,
             std::optional<std::string_view> body, std::string& responseBody, std::uint32_t& status,
             std::int32_t timeoutMs, HttpFailure* failure, const CallRules& rules) {
  status = 0;
  describe(failure, CURLE_OK, {});
  const CurlEasyHandle handle(curl_easy_init());
  if (!handle) {
    describe(failure, CURLE_FAILED_INIT, "no transfer handle");
    return false;
  }
  CURL* curl = handle.get();
  const std::string url = "https://" + host + path;
  const std::string trust = serviceTrustPem();
  const std::int64_t timeout = timeoutMs > 0 ? timeoutMs : 0;
  Exchange exchange{&responseBody, false, timeout, monotonicMs(), -1, curl};
  char errorText[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // Redirects are followed here, one by one, only where the call's rules allow.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  // Verification is never turned off; only the authorities it accepts are a build choice.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (trust.empty()) {
    // The system's store: on Windows libcurl over OpenSSL reads the system's certificate store
    // only when asked (it has no bundle file there); elsewhere the option changes nothing.
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  } else {
    // Exactly these authorities: neither the system bundle nor its folder.
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_blob blob{const_cast<char*>(trust.data()), trust.size(), CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
  }
  if (timeout > 0)
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes));
  if (timeout > 0) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onTransferInfo);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }

  // libcurl adds an Accept line and, for larger bodies, an Expect line of its own; the empty
  // entries take them out so that the request carries only what is documented.
  HeaderList headers(curl_slist_append(nullptr, "Accept:"));
  if (body) {
    curl_slist* list = headers.release();
    list = curl_slist_append(list, "Content-Type: application/json");
    list = curl_slist_append(list, "Accept: application/json");
    list = curl_slist_append(list, "Expect:");
    headers.reset(list);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
  }
  if (!headers) {
    describe(failure, CURLE_OUT_OF_MEMORY, "no header list");
    return false;
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  if (verb == "GET" && !body)
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  else if (verb != "POST")
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, verb.c_str());

  const std::int64_t startedMs = monotonicMs();
  const auto deadlinePassed = [&] {
    return rules.deadlineMs > 0 && monotonicMs() - startedMs >= rules.deadlineMs;
  };
  std::string address = url;
  HeaderList getHeaders;
  for (int redirects = 0;; ++redirects) {
    if (rules.deadlineMs > 0) {
      const std::int64_t left = rules.deadlineMs - (monotonicMs() - startedMs);
      curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                       static_cast<long>(std::max<std::int64_t>(left, 1)));
    }
    exchange.lastActivityMs = monotonicMs();
    exchange.lastBytes = -1;
    const CURLcode result = curl_easy_perform(curl);
    long code = 0;
    if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code > 0)
      status = static_cast<std::uint32_t>(code);
    if (result != CURLE_OK) {
      if (exchange.overCap || result == CURLE_FILESIZE_EXCEEDED)
        describe(failure, CURLE_FILESIZE_EXCEEDED,
                 "answer longer than " + std::to_string(kMaxAnswerBytes) + " bytes");
      else if (result == CURLE_OPERATION_TIMEDOUT && deadlinePassed())
        describe(failure, CURLE_OPERATION_TIMEDOUT,
                 "no whole answer within " + std::to_string(rules.deadlineMs) + " ms");
      else if (result == CURLE_ABORTED_BY_CALLBACK)
        describe(failure, CURLE_OPERATION_TIMEDOUT,
                 "no data for " + std::to_string(timeout) + " ms");
      else
        describe(failure, result, errorText[0] ? errorText : curl_easy_strerror(result));
      return false;
    }
    const std::string next = redirectTarget(curl, code, address, rules);
    if (next.empty())
      return true;
    if (redirects == kMaxRedirects) {
      describe(failure, CURLE_TOO_MANY_REDIRECTS, "more than 10 redirects");
      return false;
    }
    if (deadlinePassed()) {
      describe(failure, CURLE_OPERATION_TIMEDOUT,
               "no whole answer within " + std::to_string(rules.deadlineMs) + " ms");
      return false;
    }
    address = next;
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    if (code != 307 && code != 308 && (body || verb != "GET")) {
      getHeaders.reset(curl_slist_append(nullptr, "Accept:"));
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, getHeaders.get());
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    status = 0;
  }
}

bool postJson(const std::string& host, const std::string& path, std::string_view body,
              std::string& responseBody, std::uint32_t& status, std::int32_t timeoutMs,
              std::int32_t deadlineMs) {
  return request(host, path, "POST", body, responseBody, status, timeoutMs, nullptr,
                 {Redirects::None, deadlineMs});
}

bool getOk(const std::string& host, const std::string& path, std::string& responseBody,
           std::int32_t timeoutMs) {
  std::uint32_t status = 0;
  return request(host, path, "GET", std::nullopt, responseBody, status, timeoutMs, nullptr,
                 {Redirects::SameHost, timeoutMs}) &&
         status == 200;
}

}  // namespace duskmere::HttpJsonClient
