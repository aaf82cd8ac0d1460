// The synchronous HTTPS client for the service's JSON API and feeds. Each call is
// self-contained (its own connection, no retry, nothing kept between calls), blocks until the
// whole answer is in or a time-out ends it, and may run on any number of threads at once;
// never call it from the UI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace duskmere {

// Why a call failed, for callers that want to say more than "no answer".
struct HttpFailure {
  int code = 0;  // libcurl's result code
  std::string reason;
};

namespace HttpJsonClient {

enum class Redirects {
  None,      // a redirect is the answer (its status and body), and nothing goes elsewhere
  SameHost,  // followed (up to 10) while it stays on https at the same host and port
};

struct CallRules {
  Redirects redirects = Redirects::SameHost;
  // Bounds the whole call, redirects included; 0 for none. Passing it fails the call as a
  // time-out, however steadily the answer drips in.
  std::int32_t deadlineMs = 0;
};

// The whole-call limit of a service call that names none.
inline constexpr std::int32_t kServiceCallDeadlineMs = 30000;

// One request to https://host/path; `host` is "name" or "name:port" (443 when absent), `path`
// begins with "/" and is sent unchanged. With a body, the request carries it with the header
// lines "Content-Type: application/json" and "Accept: application/json"; without, no header of
// its own. `timeoutMs` bounds each phase separately: connecting (name, TCP and TLS), and any
// wait for the next byte while sending or receiving.
// True only when the whole answer was read, whatever its status. `status` is 0 until a status
// line has been read and keeps it even when the body then fails; `responseBody` is emptied when
// the answer begins and receives its bytes unchanged. An answer longer than kMaxAnswerBytes
// fails the call. `rules` say which redirects are followed and how long the whole call may take.
// A followed 301, 302 or 303 goes on as a GET without the body; 307 and 308 repeat the request.
bool request(const std::string& host, const std::string& path, const std::string& verb,
             std::optional<std::string_view> body, std::string& responseBody, std::uint32_t& status,
             std::int32_t timeoutMs, HttpFailure* failure = nullptr, const CallRules& rules = {});

// request with "POST" and `body`, following no redirect (what is posted, such as a password,
// goes to `host` or nowhere), within `deadlineMs` in all.
bool postJson(const std::string& host, const std::string& path, std::string_view body,
              std::string& responseBody, std::uint32_t& status, std::int32_t timeoutMs,
              std::int32_t deadlineMs = kServiceCallDeadlineMs);

// request with "GET" and no body, redirects followed on the same host only and `timeoutMs`
// bounding the whole call too; true only when it succeeded with status 200.
bool getOk(const std::string& host, const std::string& path, std::string& responseBody,
           std::int32_t timeoutMs);

}  // namespace HttpJsonClient

// The most an answer may hold. The service's documents are small; a longer answer is a broken
// or hostile service, and reading it on would only exhaust memory.
inline constexpr std::size_t kMaxAnswerBytes = 4 * 1024 * 1024;

}  // namespace duskmere
