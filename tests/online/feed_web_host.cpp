#include "online/feed_web_host.h"

#include <curl/curl.h>

#include <memory>

namespace duskmere::test {

namespace {

// libcurl's write callback: each piece is appended to the std::string passed as WRITEDATA.
// Returning a count other than size * count would make libcurl abort the transfer.
std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

}  // namespace

FeedGet feedWebHost(const TestHttpServer& server) {
  // The host is copied when the function is built, so each call goes to that address even after
  // the server object is gone.
  return [host = server.host()](const std::string& path, std::string& body) {
    // Cleared first so each call starts empty; a failed transfer can still leave the part that
    // arrived.
    body.clear();
    const std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
      return false;
    const std::string url = "http://" + host + path;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, kFeedTimeoutMs);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    long status = 0;
    return curl_easy_perform(curl.get()) == CURLE_OK &&
           curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
           status == 200;
  };
}

}  // namespace duskmere::test
