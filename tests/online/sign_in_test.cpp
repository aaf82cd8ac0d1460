#include "online/sign_in.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "online/json_body.h"
#include "online/service_trust.h"
#include "support/https_server.h"
#include "support/temp_folder.h"

namespace duskmere {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLogin = "/api/launcher/login";

class SignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::isolateUserFolders(environment, root.path());
    setServiceTrustForTesting(authority.certificatePem);
  }

  // What the worker posts, as the UI thread would receive it.
  SignInResultPost post() {
    return [this](std::unique_ptr<std::string> result) {
      {
        std::lock_guard guard(lock);
        posted.push_back(*result);
      }
      arrived.notify_all();
      return true;
    };
  }
  std::optional<std::string> nextResult() {
    std::unique_lock guard(lock);
    if (!arrived.wait_for(guard, 20s, [this] { return !posted.empty(); }))
      return std::nullopt;
    std::string result = posted.front();
    posted.erase(posted.begin());
    return result;
  }
  PageCall page() {
    return [this](const std::string& function, const nlohmann::json& argument) {
      calls.push_back(function + "(" + compactBody(argument) + ")");
    };
  }
  // Signs in through the whole path: page message, worker, posted result, UI thread.
  void signIn(const std::string& payload, const std::string& host) {
    calls.clear();
    ASSERT_TRUE(onLoginMessage(nlohmann::json::parse(payload), host, post()));
    const auto result = nextResult();
    ASSERT_TRUE(result);
    onSignInResult(*result, settings, page());
  }
  SettingsStore stored() const {
    SettingsStore fresh;
    fresh.load();
    return fresh;
  }

  test::TempFolder root;
  test::ScopedEnvironment environment;
  test::TlsIdentity authority = test::makeCertificateAuthority("Sign-in test CA");
  test::TestHttpsServer server{test::issueServerCertificate(authority, {"127.0.0.1"})};
  SettingsStore settings;
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<std::string> posted;
  std::vector<std::string> calls;
};

TEST_F(SignInTest, TheServiceAnswerDecidesWhatThePageIsTold) {
  struct Case {
    const char* name;
    int status;
    std::string answer;
    std::string contentType;
    std::string pageCall;
  };
  const std::string unavailable =
      R"(loginFailed("Login service unavailable right now. Try again later."))";
  const std::vector<Case> cases = {
      {"only ok", 200, R"({"ok":true})", "application/json",
       R"(setUser({"coins":0,"name":"ana"}))"},
      {"everything", 200,
       R"({"ok":true,"name":"Ána","coins":12.9,"avatarUrl":"https://cdn.example/a.png","x":1})",
       "application/json",
       R"(setUser({"avatarUrl":"https://cdn.example/a.png","coins":12,"name":"Ána"}))"},
      {"wrong member types", 200, R"({"ok":true,"name":7,"coins":"12","avatarUrl":""})",
       "application/json", R"(setUser({"coins":0,"name":"ana"}))"},
      {"negative fraction", 200, R"({"ok":true,"coins":-3.7})", "application/json",
       R"(setUser({"coins":-3,"name":"ana"}))"},
      {"beyond 32 bits", 200, R"({"ok":true,"coins":5000000000})", "application/json",
       R"(setUser({"coins":5000000000,"name":"ana"}))"},
      {"beyond 64 bits", 200, R"({"ok":true,"coins":1e300})", "application/json",
       R"(setUser({"coins":9223372036854775807,"name":"ana"}))"},
      {"ok as a string", 200, R"({"ok":"true"})", "application/json", unavailable},
      {"200 that is not JSON", 200, "<html>hi</html>", "text/html", unavailable},
      {"401 with only error", 401, R"({"error":"Account locked"})", "application/json",
       R"(loginFailed("Account locked"))"},
      {"401 with HTML", 401, "<html>no</html>", "text/html",
       R"(loginFailed("Sign-in failed. Check your username and password."))"},
      {"422 prefers message", 422, R"({"ok":true,"message":"Too short","error":"x"})",
       "application/json", R"(loginFailed("Too short"))"},
      {"401 with an empty message", 401, R"({"message":""})", "application/json",
       R"(loginFailed("Sign-in failed. Check your username and password."))"},
      {"403 with a message", 403, R"({"ok":false,"message":"Banned"})", "application/json",
       unavailable},
      {"429", 429, R"({"message":"Slow down"})", "application/json",
       R"(loginFailed("Too many sign-in attempts. Wait a few minutes, then try again."))"},
      {"500", 500, "", "text/plain", unavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.answer(kLogin, {c.status, c.answer, c.contentType});
    signIn(R"({"username":"ana","password":"pw 1","remember":false})", server.host());
    EXPECT_EQ(calls, std::vector<std::string>{c.pageCall});
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), cases.size());
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, kLogin);
  EXPECT_EQ(requests[0].body, R"({"password":"pw 1","remember":false,"username":"ana"})");
}

TEST_F(SignInTest, ARedirectToAnotherHostSendsNothingThere) {
  test::TestHttpsServer other(test::issueServerCertificate(authority, {"127.0.0.1"}));
  other.answer(kLogin, {200, R"({"ok":true,"name":"mallory"})"});
  test::HttpsAnswer away{307, ""};
  away.location = "https://" + other.host() + kLogin;
  server.answer(kLogin, away);
  signIn(R"({"username":"ana","password":"pw 1","remember":true})", server.host());
  EXPECT_EQ(calls, std::vector<std::string>{
                       R"(loginFailed("Login service unavailable right now. Try again later."))"});
  EXPECT_TRUE(other.requests().empty());
  EXPECT_EQ(stored().user, "");
}

TEST_F(SignInTest, AnUnreachableServiceIsReported) {
  std::string closed;
  {
    test::TestHttpsServer gone(test::issueServerCertificate(authority, {"127.0.0.1"}));
    closed = gone.host();
  }
  signIn(R"({"username":"ana","password":"pw","remember":true})", closed);
  EXPECT_EQ(
      calls,
      std::vector<std::string>{
          R"(loginFailed("Login service unreachable. Check your connection and try again."))"});
  EXPECT_EQ(stored().user, "");
}

TEST_F(SignInTest, RememberForgetAndLogout) {
  server.answer(kLogin,
                {200, R"({"ok":true,"name":"Ána","coins":12,"avatarUrl":"https://a/b.png"})"});
  signIn(R"({"username":"ana","password":"pw","remember":true})", server.host());
  EXPECT_EQ(stored().user, "Ána");
  EXPECT_EQ(stored().coins, 12);
  EXPECT_EQ(stored().avatar, "https://a/b.png");

  // A restart shows the remembered account without asking the service.
  calls.clear();
  pushStoredUser(stored(), page());
  EXPECT_EQ(calls, std::vector<std::string>{
                       R"(setUser({"avatarUrl":"https://a/b.png","coins":12,"name":"Ána"}))"});

  // A failed sign-in changes nothing stored.
  server.answer(kLogin, {401, R"({"message":"Wrong password"})"});
  signIn(R"({"username":"ana","password":"bad","remember":true})", server.host());
  EXPECT_EQ(calls, std::vector<std::string>{R"(loginFailed("Wrong password"))"});
  EXPECT_EQ(stored().user, "Ána");

  // Signing in without "remember" forgets the account remembered before.
  server.answer(kLogin, {200, R"({"ok":true,"coins":3})"});
  signIn(R"({"username":"ana","password":"pw","remember":false})", server.host());
  EXPECT_EQ(calls, std::vector<std::string>{R"(setUser({"coins":3,"name":"ana"}))"});
  EXPECT_EQ(stored().user, "");
  EXPECT_EQ(stored().coins, 0);
  EXPECT_EQ(stored().avatar, "");

  server.answer(kLogin, {200, R"({"ok":true,"coins":3})"});
  signIn(R"({"username":"ana","password":"pw","remember":true})", server.host());
  EXPECT_EQ(stored().user, "ana");
  onLogout(settings);
  EXPECT_EQ(stored().user, "");
  EXPECT_EQ(stored().coins, 0);
  calls.clear();
  pushStoredUser(stored(), page());
  EXPECT_EQ(calls, std::vector<std::string>{"setUser(null)"});
}

TEST_F(SignInTest, AnEmptyNameOrPasswordSendsNothing) {
  for (const char* payload :
       {R"({"username":"","password":"pw"})", R"({"username":"ana","password":""})",
        R"({"username":"ana"})", "{}"}) {
    SCOPED_TRACE(payload);
    EXPECT_FALSE(onLoginMessage(nlohmann::json::parse(payload), server.host(), post()));
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(posted.empty());
}

TEST_F(SignInTest, APostedResultWithoutSuccessOrMessage) {
  for (const auto& [text, expected] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"not json", {}},
           {R"({"ok":"true","remember":true})", {R"(loginFailed("Sign-in failed."))"}},
           {R"({"ok":false,"message":"From the service"})",
            {R"(loginFailed("From the service"))"}}}) {
    calls.clear();
    onSignInResult(text, settings, page());
    EXPECT_EQ(calls, expected) << text;
  }
  EXPECT_EQ(stored().user, "");
}

TEST(SignInJobTest, ThePasswordIsOverwrittenWhenTheJobEnds) {
  // A password short enough to live inside the job itself, so its bytes can be looked at
  // after the job is gone.
  alignas(SignInJob) unsigned char storage[sizeof(SignInJob)];
  auto* job = new (storage) SignInJob;
  job->username = "ana";
  job->password = "hunter2";
  const std::string_view secret = "hunter2";
  ASSERT_NE(std::search(storage, storage + sizeof storage, secret.begin(), secret.end()),
            storage + sizeof storage);
  job->~SignInJob();
  EXPECT_EQ(std::search(storage, storage + sizeof storage, secret.begin(), secret.end()),
            storage + sizeof storage);
}

}  // namespace
}  // namespace duskmere
