/*
 * Runs an HTTPS server built on httplib on a loopback port, using a PEM certificate and key held
 * in memory. The server, its listening thread and the test's settings all live in a shared State.
 * One handler serves every GET and POST: it records the request under the mutex, wakes
 * waitForRequests, takes a copy of the answer that answer() set for the path, and sends the body
 * either whole or through a provider that httplib calls again and again until it reports done or a
 * write fails.
 */
#include "support/https_server.h"

#include <httplib.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace duskmere::test {

namespace {

// A cap on an endless body: the total sent goes past it by less than one body's length before the
// stream ends.
constexpr std::size_t kEndlessGiveUpBytes = 256 * 1024 * 1024;

// Casting to unsigned char keeps std::tolower away from negative char values, which are undefined
// for it.
std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

// The mutex guards answers and requests; recorded is signalled after each request is stored.
struct TestHttpsServer::State {
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;
  mutable std::mutex lock;
  mutable std::condition_variable recorded;
  std::map<std::string, HttpsAnswer> answers;
  std::vector<RecordedHttpsRequest> requests;
};

TestHttpsServer::TestHttpsServer(const TlsIdentity& identity) : state_(std::make_shared<State>()) {
  BIO* certificateBio = BIO_new_mem_buf(identity.certificatePem.data(),
                                        static_cast<int>(identity.certificatePem.size()));
  X509* certificate = PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr);
  // Each BIO is freed as soon as its PEM has been read; the parsed object does not depend on it.
  BIO_free(certificateBio);
  BIO* keyBio = BIO_new_mem_buf(identity.privateKeyPem.data(),
                                static_cast<int>(identity.privateKeyPem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
  BIO_free(keyBio);
  if (!certificate || !key)
    throw std::runtime_error("test HTTPS server: unreadable identity");
  // The server takes its own references to both.
  state_->server = std::make_unique<httplib::SSLServer>(certificate, key);
  X509_free(certificate);
  EVP_PKEY_free(key);

  // A weak pointer, because the handler is owned by the server, which State owns; a shared_ptr
  // here would form a cycle and State would never be freed.
  std::weak_ptr<State> weak = state_;
  auto handle = [weak](const httplib::Request& request, httplib::Response& response) {
    const std::shared_ptr<State> state = weak.lock();
    if (!state)
      return;
    RecordedHttpsRequest recorded{request.method, request.target, {}, request.body};
    // Drops the connection entries that httplib stores among the headers.
    for (const auto& [name, value] : request.headers)
      if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" &&
          name != "LOCAL_PORT")
        recorded.headers.emplace(lowerCase(name), value);
    HttpsAnswer answer;
    answer.status = 404;
    answer.contentType = "text/plain";
    {
      std::lock_guard guard(state->lock);
      state->requests.push_back(std::move(recorded));
      // The lookup uses request.path, while the record above keeps the raw target.
      const auto found = state->answers.find(request.path);
      // Copied under the lock, so a later answer() call cannot change a response that is already
      // being sent.
      if (found != state->answers.end())
        answer = found->second;
    }
    state->recorded.notify_all();
    response.status = answer.status;
    if (!answer.location.empty())
      response.set_header("Location", answer.location);
    const auto pause = std::chrono::milliseconds(answer.pauseMs);
    if (answer.chunkBytes == 0 && !answer.endless) {
      std::this_thread::sleep_for(pause);
      response.set_content(answer.body, answer.contentType.c_str());
      return;
    }
    const std::size_t chunk = std::max<std::size_t>(answer.chunkBytes, 1);
    response.set_chunked_content_provider(
        answer.contentType, [answer, chunk, pause, sent = std::size_t{0}](
                                std::size_t, httplib::DataSink& sink) mutable {
          if (answer.endless) {
            // An empty body would add nothing to sent and never reach the cap, so it ends at once.
            if (sent >= kEndlessGiveUpBytes || answer.body.empty()) {
              sink.done();
              return true;
            }
            sent += answer.body.size();
            return sink.write(answer.body.data(), answer.body.size());
          }
          // Example: a 10-byte body with chunkBytes 4 goes out as chunks of 4, 4 and 2, and the
          // call after that finishes at sent == 10.
          if (sent >= answer.body.size()) {
            sink.done();
            return true;
          }
          std::this_thread::sleep_for(pause);
          const std::size_t count = std::min(chunk, answer.body.size() - sent);
          const bool written = sink.write(answer.body.data() + sent, count);
          sent += count;
          return written;
        });
  };
  state_->server->Get(".*", handle);
  state_->server->Post(".*", handle);
  // The port is chosen by the system; a value of 0 or below means the bind failed.
  state_->port = state_->server->bind_to_any_port("127.0.0.1");
  if (state_->port <= 0)
    throw std::runtime_error("test HTTPS server: cannot listen");
  // The thread holds its own shared_ptr, so State stays alive while the loop runs.
  state_->thread = std::thread([state = state_] { state->server->listen_after_bind(); });
  // A stop before the loop runs would be lost, so the constructor returns only once it runs.
  while (!state_->server->is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestHttpsServer::~TestHttpsServer() {
  // listen_after_bind blocks until stop(), so stop has to come before the join.
  state_->server->stop();
  if (state_->thread.joinable())
    state_->thread.join();
}

int TestHttpsServer::port() const {
  return state_->port;
}

std::string TestHttpsServer::host() const {
  return "127.0.0.1:" + std::to_string(state_->port);
}

void TestHttpsServer::answer(const std::string& path, HttpsAnswer answer) {
  std::lock_guard guard(state_->lock);
  // Replaces any answer already set for the same path.
  state_->answers[path] = std::move(answer);
}

std::vector<RecordedHttpsRequest> TestHttpsServer::requests() const {
  std::lock_guard guard(state_->lock);
  return state_->requests;
}

bool TestHttpsServer::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock guard(state_->lock);
  // Counts every request since construction, not only new ones; returns false if the limit passes
  // with fewer.
  return state_->recorded.wait_for(guard, limit, [&] { return state_->requests.size() >= count; });
}

}  // namespace duskmere::test
