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

// One request to https://host/path; `host` is "name" or "name:port" (443 when absent), `path`
// begins with "/" and is sent unchanged. With a body, the request carries it with the header
// lines "Content-Type: application/json" and "Accept: application/json"; without, no header of
// its own. `timeoutMs` bounds each phase separately: connecting (name, TCP and TLS), and any
// wait for the next byte while sending or receiving.
// True only when the whole answer was read, whatever its status. `status` is 0 until a status
// line has been read and keeps it even when the body then fails; `responseBody` is emptied when
// the answer begins and receives its bytes unchanged. An answer longer than kMaxAnswerBytes
// fails the call.
bool request(const std::string& host, const std::string& path, const std::string& verb,
             std::optional<std::string_view> body, std::string& responseBody, std::uint32_t& status,
             std::int32_t timeoutMs, HttpFailure* failure = nullptr);

// request with "POST" and `body`.
bool postJson(const std::string& host, const std::string& path, std::string_view body,
              std::string& responseBody, std::uint32_t& status, std::int32_t timeoutMs);

// request with "GET" and no body; true only when it succeeded with status 200.
bool getOk(const std::string& host, const std::string& path, std::string& responseBody,
           std::int32_t timeoutMs);

}  // namespace HttpJsonClient

// The most an answer may hold. The service's documents are small; a longer answer is a broken
// or hostile service, and reading it on would only exhaust memory.
inline constexpr std::size_t kMaxAnswerBytes = 4 * 1024 * 1024;

}  // namespace duskmere
