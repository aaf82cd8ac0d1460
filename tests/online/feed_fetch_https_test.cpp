// The feed fetch as the launcher wires it: the service's web host reached through the JSON
// client over real TLS, falling back to the sample when the host's answer cannot be used.
#include <gtest/gtest.h>

#include "config/constants.h"
#include "online/feed_fetch.h"
#include "online/http_json_client.h"
#include "online/service_trust.h"
#include "support/https_server.h"
#include "support/temp_folder.h"

namespace duskmere {
namespace {

// Indexes kFeedFiles by the FeedKind value, so the table's order must follow the enum's.
const FeedFile& statusFeed() {
  return kFeedFiles[static_cast<std::size_t>(FeedKind::Status)];
}

class FeedFetchHttpsTest : public ::testing::Test {
 protected:
  // Both certificate authorities are made once for the whole suite and freed in TearDownTestSuite.
  // The service trust is set to authority. stranger is used only to issue certificates that must
  // be refused.
  static void SetUpTestSuite() {
    authority = new test::TlsIdentity(test::makeCertificateAuthority("Feed test CA"));
    stranger = new test::TlsIdentity(test::makeCertificateAuthority("Unknown CA"));
  }
  static void TearDownTestSuite() {
    delete authority;
    delete stranger;
  }
  void SetUp() override {
    // Runs before each test: service connections are set to trust authority's certificate, and the
    // sample is written. Every rejected answer falls back to that sample.
    setServiceTrustForTesting(authority->certificatePem);
    test::writeFile(root / "ui/feeds-samples/status.json", kSample);
  }
  FeedSources sourcesFor(const test::TestHttpsServer& server) {
    FeedSources sources;
    // The server's host is captured by value. Only root/ui is searched for samples.
    sources.get = [host = server.host()](const std::string& path, std::string& body) {
      return HttpJsonClient::getOk(host, path, body, kFeedTimeoutMs);
    };
    sources.sampleFolders = {root / "ui"};
    return sources;
  }

  static constexpr const char* kSample = R"({"online":true,"players":1})";
  static test::TlsIdentity* authority;
  static test::TlsIdentity* stranger;
  test::TempFolder root;
};

test::TlsIdentity* FeedFetchHttpsTest::authority = nullptr;
test::TlsIdentity* FeedFetchHttpsTest::stranger = nullptr;

TEST_F(FeedFetchHttpsTest, TheHostsAnswerIsUsedOnlyWhenItIsTrustedComplete200AndOfTheRightType) {
  const std::string path = kFeedBasePath + "/status.json";
  const std::string served = R"({"online":false,"players":7})";
  struct Case {
    const char* what;
    const test::TlsIdentity* issuer;
    test::HttpsAnswer answer;
    std::string expected;
  };
  // Only the first case passes the host's body through. A 404, a 201, an array where the status
  // feed wants an object, and a certificate from an untrusted authority all give the sample.
  const Case cases[] = {
      {"a trusted 200", authority, {200, served}, served},
      {"not found", authority, {404, "{}"}, kSample},
      {"a 201", authority, {201, served}, kSample},
      {"an array where an object belongs", authority, {200, "[]"}, kSample},
      {"a certificate of an authority the build does not trust", stranger, {200, served}, kSample},
  };
  for (const Case& c : cases) {
    test::TestHttpsServer server(test::issueServerCertificate(*c.issuer, {"127.0.0.1"}));
    server.answer(path, c.answer);
    EXPECT_EQ(fetchFeed(sourcesFor(server), statusFeed()), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace duskmere
