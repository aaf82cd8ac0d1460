/*
 * Checks HttpJsonClient against a local HTTPS server whose certificate is issued by a test
 * authority created once for the suite. Trust in that authority is installed before each test,
 * because one test removes it. The cases cover what the client returns: request is true for any
 * complete answer and reports its status, while getOk also needs status 200. They also cover the
 * exact bytes and headers sent and received, which redirects are followed, how failures report
 * status 0 with a libcurl code, the size cap on answers, and the difference between the per-wait
 * time-out and a deadline for the whole call.
 */
#include "online/http_json_client.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "online/service_trust.h"
#include "support/https_server.h"

namespace duskmere {
namespace {

using namespace std::chrono_literals;

class HttpJsonClientTest : public ::testing::Test {
 protected:
  // One authority is shared by every test; its raw pointer is deleted in TearDownTestSuite.
  static void SetUpTestSuite() {
    authority = new test::TlsIdentity(test::makeCertificateAuthority("Client test CA"));
  }
  static void TearDownTestSuite() { delete authority; }
  void SetUp() override { setServiceTrustForTesting(authority->certificatePem); }

  static test::TlsIdentity* authority;
  test::TestHttpsServer server{
      test::issueServerCertificate(*authority, {"127.0.0.1", "localhost"})};
};

test::TlsIdentity* HttpJsonClientTest::authority = nullptr;

// request is true even for 404 and 201, and it replaces the "left over" body and the status 7 with
// the answer's own. getOk is false for anything but 200, yet it still fills the body.
TEST_F(HttpJsonClientTest, AnyCompleteAnswerIsTrueAndGetOkWantsExactly200) {
  const std::string html = "<html><body>Not here</body></html>";
  server.answer("/missing", {404, html, "text/html"});
  server.answer("/empty", {200, "", "application/json"});
  server.answer("/created", {201, "{}", "application/json"});

  struct Case {
    std::string path;
    std::uint32_t status;
    std::string body;
    bool getOk;
  };
  for (const Case& c : {Case{"/missing", 404, html, false}, Case{"/empty", 200, "", true},
                        Case{"/created", 201, "{}", false}}) {
    SCOPED_TRACE(c.path);
    std::string body = "left over";
    std::uint32_t status = 7;
    EXPECT_TRUE(
        HttpJsonClient::request(server.host(), c.path, "GET", std::nullopt, body, status, 5000));
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(body, c.body);
    std::string okBody;
    EXPECT_EQ(HttpJsonClient::getOk(server.host(), c.path, okBody, 5000), c.getOk);
    EXPECT_EQ(okBody, c.body);
  }
}

// 70000 bytes cycling through all byte values, followed by a tail that is not UTF-8, are served in
// 1000-byte pieces and must come back identical.
TEST_F(HttpJsonClientTest, ChunksArriveByteForByte) {
  std::string bytes;
  for (int i = 0; i < 70000; ++i)
    bytes += static_cast<char>(i * 7 + i / 256);
  bytes += "\xff\xfe\xc3(\x80 not UTF-8";
  server.answer("/feed.json", {200, bytes, "application/json", 1000});
  std::string body;
  ASSERT_TRUE(HttpJsonClient::getOk(server.host(), "/feed.json", body, 5000));
  EXPECT_EQ(body, bytes);
}

// The body is over 1 MiB: 1100 * 1024 spaces after the JSON. Header names are compared in
// lowercase. A GET carries only host and user-agent. A POST adds exactly content-length,
// content-type and accept, keeps the query in its path, and sends no Expect line.
TEST_F(HttpJsonClientTest, PostCarriesTheTwoHeaderLinesAndGetNoneOfItsOwn) {
  server.answer("/api/launcher/login", {200, R"({"ok":true})"});
  // Over 1 MiB, where libcurl would add an Expect line of its own.
  const std::string sent = R"({"name":"Ana Ü"})" + std::string(1100 * 1024, ' ');
  std::string body;
  std::uint32_t status = 0;
  ASSERT_TRUE(
      HttpJsonClient::postJson(server.host(), "/api/launcher/login?x=1", sent, body, status, 5000));
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(body, R"({"ok":true})");
  ASSERT_TRUE(HttpJsonClient::getOk(server.host(), "/api/launcher/login", body, 5000));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::multimap<std::string, std::string> transportOwn = {
      {"host", server.host()}, {"user-agent", "DuskmereLauncher/2.0"}};
  auto expectedPost = transportOwn;
  expectedPost.insert({{"content-length", std::to_string(sent.size())},
                       {"content-type", "application/json"},
                       {"accept", "application/json"}});
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/api/launcher/login?x=1");
  EXPECT_EQ(requests[0].headers, expectedPost);
  EXPECT_EQ(requests[0].body, sent);
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].headers, transportOwn);
  EXPECT_EQ(requests[1].body, "");
}

// Only the final answer counts: the 302's HTML body is dropped, the status is the redirect
// target's 200, and "left over" is replaced.
TEST_F(HttpJsonClientTest, ARedirectsOwnBodyIsNotPartOfTheAnswer) {
  server.answer("/moved.json", {200, R"(["moved"])"});
  test::HttpsAnswer redirect{302, "<html><body>Moved to /moved.json</body></html>", "text/html"};
  redirect.location = "/moved.json";
  server.answer("/feed.json", redirect);
  std::string body = "left over";
  std::uint32_t status = 0;
  EXPECT_TRUE(HttpJsonClient::request(server.host(), "/feed.json", "GET", std::nullopt, body,
                                      status, 5000));
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(body, R"(["moved"])");
}

// Three ways to get no answer: a certificate from a foreign authority, a certificate for another
// name, and a closed port. Each yields false, status 0 and its libcurl code, and leaves the body
// untouched. Neither TLS server records a request.
TEST_F(HttpJsonClientTest, NoAnswerFromAnUntrustedOrUnreachableHostGivesStatusZero) {
  const test::TlsIdentity stranger = test::makeCertificateAuthority("Another CA");
  test::TestHttpsServer otherAuthority(test::issueServerCertificate(stranger, {"127.0.0.1"}));
  test::TestHttpsServer otherName(test::issueServerCertificate(*authority, {"duskmere.example"}));
  // A port that was just free: nothing listens on it.
  int closedPort = 0;
  {
    // The server is destroyed at the end of this block, leaving its port closed.
    test::TestHttpsServer gone(test::issueServerCertificate(*authority, {"127.0.0.1"}));
    closedPort = gone.port();
  }
  struct Case {
    const char* name;
    std::string host;
    int code;
  };
  for (const Case& c :
       {Case{"certificate from another CA", otherAuthority.host(), CURLE_PEER_FAILED_VERIFICATION},
        Case{"certificate for another name", otherName.host(), CURLE_PEER_FAILED_VERIFICATION},
        Case{"nothing listening", "127.0.0.1:" + std::to_string(closedPort),
             CURLE_COULDNT_CONNECT}}) {
    SCOPED_TRACE(c.name);
    std::string body = "untouched";
    std::uint32_t status = 55;
    HttpFailure failure;
    EXPECT_FALSE(HttpJsonClient::request(c.host, "/", "POST", "{}", body, status, 5000, &failure));
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(failure.code, c.code) << failure.reason;
    EXPECT_EQ(body, "untouched");
  }
  EXPECT_TRUE(otherAuthority.requests().empty());
  EXPECT_TRUE(otherName.requests().empty());

  // The system's authorities do not know the test CA either.
  setServiceTrustForTesting("");
  std::string body;
  EXPECT_FALSE(HttpJsonClient::getOk(server.host(), "/", body, 5000));
}

// A body of exactly kMaxAnswerBytes passes. One more byte fails with CURLE_FILESIZE_EXCEEDED,
// whether the length is announced, sent in 256 KiB chunks, or streamed without end. The status 200
// that already arrived is kept, and the body never grows past the cap.
TEST_F(HttpJsonClientTest, AnAnswerOverTheCapFails) {
  const std::string atCap(kMaxAnswerBytes, 'x');
  server.answer("/at-cap", {200, atCap});
  server.answer("/announced", {200, atCap + "y"});
  server.answer("/chunked", {200, atCap + "y", "application/json", 256 * 1024});
  server.answer("/endless", {200, std::string(64 * 1024, 'z'), "application/json", 0, true});

  std::string body;
  std::uint32_t status = 0;
  ASSERT_TRUE(
      HttpJsonClient::request(server.host(), "/at-cap", "GET", std::nullopt, body, status, 5000));
  EXPECT_EQ(body.size(), kMaxAnswerBytes);
  for (const char* path : {"/announced", "/chunked", "/endless"}) {
    SCOPED_TRACE(path);
    HttpFailure failure;
    EXPECT_FALSE(HttpJsonClient::request(server.host(), path, "GET", std::nullopt, body, status,
                                         5000, &failure));
    EXPECT_EQ(status, 200u);
    EXPECT_EQ(failure.code, CURLE_FILESIZE_EXCEEDED) << failure.reason;
    EXPECT_LE(body.size(), kMaxAnswerBytes);
  }
}

// Ten bytes in 2-byte pieces give five pieces, with 300 ms pauses between them, so the answer
// takes more than the 1000 ms time-out in all and still succeeds. The silent answer pauses 3000 ms
// against a 500 ms time-out and must fail well before 2500 ms.
TEST_F(HttpJsonClientTest, TheTimeOutBoundsEachWaitNotTheWholeCall) {
  // Pieces 300 ms apart take longer than the time-out in all, but no single wait does.
  test::HttpsAnswer trickle{200, "0123456789", "application/json", 2};
  trickle.pauseMs = 300;
  server.answer("/trickle", trickle);
  test::HttpsAnswer silent{200, "{}"};
  silent.pauseMs = 3000;
  server.answer("/silent", silent);

  std::string body;
  std::uint32_t status = 0;
  EXPECT_TRUE(
      HttpJsonClient::request(server.host(), "/trickle", "GET", std::nullopt, body, status, 1000));
  EXPECT_EQ(body, "0123456789");

  const auto start = std::chrono::steady_clock::now();
  HttpFailure failure;
  EXPECT_FALSE(HttpJsonClient::request(server.host(), "/silent", "GET", std::nullopt, body, status,
                                       500, &failure));
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(failure.code, CURLE_OPERATION_TIMEDOUT) << failure.reason;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
}

// A relative redirect and an absolute one to the same https host and port are followed. A
// different port, the same port under localhost, and plain http are not. In those cases getOk is
// false and the body is the redirect's own.
TEST_F(HttpJsonClientTest, FeedsFollowRedirectsOnlyWithinTheSameHostAndPostsFollowNone) {
  test::TestHttpsServer other{test::issueServerCertificate(*authority, {"127.0.0.1", "localhost"})};
  other.answer("/feed.json", {200, "[\"elsewhere\"]"});
  server.answer("/moved.json", {200, "[\"moved\"]"});
  const std::string port = std::to_string(server.port());
  const auto redirect = [](int status, std::string location) {
    test::HttpsAnswer answer{status, "{\"redirect\":1}"};
    answer.location = std::move(location);
    return answer;
  };
  server.answer("/relative", redirect(302, "/moved.json"));
  server.answer("/absolute", redirect(301, "https://127.0.0.1:" + port + "/moved.json"));
  server.answer("/other-port", redirect(302, "https://" + other.host() + "/feed.json"));
  server.answer("/other-name", redirect(307, "https://localhost:" + port + "/moved.json"));
  server.answer("/plain", redirect(302, "http://127.0.0.1:" + port + "/moved.json"));

  struct Case {
    const char* path;
    bool ok;
    std::string body;
  };
  for (const Case& c :
       {Case{"/relative", true, "[\"moved\"]"}, Case{"/absolute", true, "[\"moved\"]"},
        Case{"/other-port", false, "{\"redirect\":1}"},
        Case{"/other-name", false, "{\"redirect\":1}"},
        Case{"/plain", false, "{\"redirect\":1}"}}) {
    SCOPED_TRACE(c.path);
    std::string body;
    EXPECT_EQ(HttpJsonClient::getOk(server.host(), c.path, body, 5000), c.ok);
    EXPECT_EQ(body, c.body);
  }

  // A post, such as a sign-in, never goes on: the redirect is its answer.
  server.answer("/api/launcher/login", redirect(307, "https://" + other.host() + "/feed.json"));
  server.answer("/api/launcher/same", redirect(307, "/moved.json"));
  const std::size_t before = server.requests().size();
  for (const char* path : {"/api/launcher/login", "/api/launcher/same"}) {
    SCOPED_TRACE(path);
    std::string body;
    std::uint32_t status = 0;
    EXPECT_TRUE(HttpJsonClient::postJson(server.host(), path, "{\"password\":\"secret\"}", body,
                                         status, 5000));
    EXPECT_EQ(status, 307u);
  }
  EXPECT_TRUE(other.requests().empty());
  EXPECT_EQ(server.requests().size(), before + 2) << "a post was sent on";
}

// 72 bytes at one byte per 200 ms would take about 14.4 s, yet no single wait reaches the 1000 ms
// time-out. Only a deadline for the whole call ends it. getOk uses its time-out as that deadline,
// while postJson and request take a separate 1500 ms, and each call must give up well within 10 s.
TEST_F(HttpJsonClientTest, ADrippingAnswerEndsAtTheCallsDeadline) {
  // A byte every 200 ms: no single wait comes near the time-out, the whole answer never ends.
  test::HttpsAnswer drip{200, std::string(70, ' ') + "{}", "application/json", 1};
  drip.pauseMs = 200;
  server.answer("/drip", drip);
  server.answer("/api/launcher/login", drip);

  const auto timed = [](const std::function<bool()>& call) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(call());
    return std::chrono::steady_clock::now() - start;
  };
  std::string body;
  // A feed gets its time-out for the whole call.
  EXPECT_LT(timed([&] { return HttpJsonClient::getOk(server.host(), "/drip", body, 1000); }), 10s);
  std::uint32_t status = 0;
  EXPECT_LT(timed([&] {
              return HttpJsonClient::postJson(server.host(), "/api/launcher/login", "{}", body,
                                              status, 1000, 1500);
            }),
            10s);
  HttpFailure failure;
  EXPECT_LT(timed([&] {
              return HttpJsonClient::request(server.host(), "/drip", "GET", std::nullopt, body,
                                             status, 1000, &failure, {{}, 1500});
            }),
            10s);
  EXPECT_EQ(failure.code, CURLE_OPERATION_TIMEDOUT) << failure.reason;
}

}  // namespace
}  // namespace duskmere
