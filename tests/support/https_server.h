// Test scaffolding: an HTTPS server on loopback with a certificate of the test's choosing. It
// records every request (headers and body) and answers each path as the test sets it:
// a status and a body, sent whole or in chunks, or a body that never ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/test_certificates.h"

namespace duskmere::test {

struct RecordedHttpsRequest {
  std::string method;
  std::string path;
  // Header names in lower case, as sent by the client (the server's own bookkeeping entries
  // are left out).
  std::multimap<std::string, std::string> headers;
  std::string body;
};

struct HttpsAnswer {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  // Above 0: the body goes out with chunked transfer coding, this many bytes per chunk.
  std::size_t chunkBytes = 0;
  // A chunked body that repeats `body` until the client goes away (or 256 MiB have gone).
  bool endless = false;
  // A whole body: the wait before the answer. A chunked one: the wait before each chunk.
  int pauseMs = 0;
  // Sent as the Location header line when not empty.
  std::string location = {};
};

// Listens on 127.0.0.1 at an ephemeral port from construction to destruction. A path
// without an answer gets 404 with an empty body.
class TestHttpsServer {
 public:
  explicit TestHttpsServer(const TlsIdentity& identity);
  ~TestHttpsServer();
  TestHttpsServer(const TestHttpsServer&) = delete;
  TestHttpsServer& operator=(const TestHttpsServer&) = delete;

  int port() const;
  // "127.0.0.1:PORT"
  std::string host() const;

  void answer(const std::string& path, HttpsAnswer answer);
  std::vector<RecordedHttpsRequest> requests() const;
  // Waits until `count` requests have been recorded; whether they were.
  bool waitForRequests(std::size_t count,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace duskmere::test
