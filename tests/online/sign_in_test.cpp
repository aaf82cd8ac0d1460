/*
 * Drives sign-in end to end against a local HTTPS server whose certificate comes from a test
 * certificate authority. A page message goes to onLoginMessage, and the worker's result is posted
 * into a queue guarded by a mutex and condition variable. onSignInResult then turns that result
 * into page calls, which are recorded as text, and into saved settings. The fixture's signIn
 * helper chains these steps, and stored() reloads settings from disk, so checks see what was
 * written rather than the in-memory store. A last test builds a SignInJob in a stack buffer and
 * replaces the sized operator delete, so the password's bytes can be read after the job is
 * destroyed.
 */
#include "online/sign_in.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>

#include "online/json_body.h"
#include "online/service_trust.h"
#include "support/https_server.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace duskmere {
namespace {

// The only path the test server is told to answer; the first recorded request is checked to have
// gone to it.
constexpr const char* kLogin = "/api/launcher/login";

class SignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Folders and environment are redirected under the temporary root, so settings saved by
    // sign-ins land there and not in the real user folders.
    test::isolateUserFolders(environment, root.path());
    // The server's certificate is issued by this authority, so trusting its PEM is what lets
    // sign-ins reach the test server.
    setServiceTrustForTesting(authority.certificatePem);
  }

  // What the worker posts, as the UI thread would receive it.
  SignInResultPost post() {
    return [this](std::string result) {
      {
        // The guard's scope ends before notify_all, so a woken waiter can take the lock at once;
        // the post reports success by returning true.
        std::lock_guard guard(lock);
        posted.push_back(std::move(result));
      }
      arrived.notify_all();
      return true;
    };
  }
  std::optional<std::string> nextResult() {
    std::unique_lock guard(lock);
    // Waits at most test::kEventLimit and returns nullopt on timeout, which signIn turns into a
    // failed assertion; the predicate also covers a result posted before the wait began.
    if (!arrived.wait_for(guard, test::kEventLimit, [this] { return !posted.empty(); }))
      return std::nullopt;
    // Results are taken first in, first out, so any extra posted result stays in `posted`, where a
    // later test checks for it.
    std::string result = posted.front();
    posted.erase(posted.begin());
    return result;
  }
  PageCall page() {
    return [this](const std::string& function, const nlohmann::json& argument) {
      // nlohmann::json keeps object keys sorted, which is why every expected setUser text lists
      // avatarUrl, coins and name in that order.
      calls.push_back(function + "(" + compactBody(argument) + ")");
    };
  }
  // Signs in through the whole path: page message, worker, posted result, UI thread.
  void signIn(const std::string& payload, const std::string& host) {
    // Cleared first so `calls` holds only the page calls this sign-in caused.
    calls.clear();
    ASSERT_TRUE(onLoginMessage(nlohmann::json::parse(payload), host, post()));
    const auto result = nextResult();
    ASSERT_TRUE(result);
    // Handled on the test thread with the fixture's settings, as the UI thread would; anything
    // remembered is what stored() later reads back from disk.
    onSignInResult(*result, settings, page());
  }
  SettingsStore stored() const {
    // A fresh store loaded from disk, so a check sees what was saved, not what `settings` holds in
    // memory.
    SettingsStore fresh;
    fresh.load();
    return fresh;
  }

  test::TempFolder root;
  test::ScopedEnvironment environment;
  // Must stay declared before `server`, whose certificate it issues: members are initialized in
  // declaration order.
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
  // Success needs status 200 and a JSON boolean ok of true. A missing or non-string name falls
  // back to the typed username, an empty avatarUrl and unknown members are dropped, and coins is
  // truncated toward zero (12.9 to 12, -3.7 to -3) and capped at the int64 maximum (1e300 to
  // 9223372036854775807). On 401 and 422, a non-empty message wins over error; otherwise a fixed
  // text is shown. 403, 500 and unusable 200 answers all read as unavailable, and 429 has its own
  // text.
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
    // Each case replaces the answer on the same path, so every sign-in gets its own case's answer.
    server.answer(kLogin, {c.status, c.answer, c.contentType});
    signIn(R"({"username":"ana","password":"pw 1","remember":false})", server.host());
    // Comparing whole vectors also demands exactly one page call per result.
    EXPECT_EQ(calls, std::vector<std::string>{c.pageCall});
  }
  const auto requests = server.requests();
  // One request per case, so no answer, failing ones included, caused a retry.
  ASSERT_EQ(requests.size(), cases.size());
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, kLogin);
  // Keys are sent in sorted order and the password goes out as typed, space included.
  EXPECT_EQ(requests[0].body, R"({"password":"pw 1","remember":false,"username":"ana"})");
}

TEST_F(SignInTest, ARedirectToAnotherHostSendsNothingThere) {
  // Its certificate comes from the same trusted authority, so the only thing that keeps requests
  // away from it is the redirect handling under test.
  test::TestHttpsServer other(test::issueServerCertificate(authority, {"127.0.0.1"}));
  other.answer(kLogin, {200, R"({"ok":true,"name":"mallory"})"});
  test::HttpsAnswer away{307, ""};
  away.location = "https://" + other.host() + kLogin;
  server.answer(kLogin, away);
  // Remember is set, so the empty stored user checked below shows the failed redirect saved
  // nothing.
  signIn(R"({"username":"ana","password":"pw 1","remember":true})", server.host());
  EXPECT_EQ(calls, std::vector<std::string>{
                       R"(loginFailed("Login service unavailable right now. Try again later."))"});
  // The 307 is not followed to the other host; the sign-in reads as the service being unavailable.
  EXPECT_TRUE(other.requests().empty());
  EXPECT_EQ(stored().user, "");
}

TEST_F(SignInTest, AnUnreachableServiceIsReported) {
  std::string closed;
  {
    // The server lives only in this scope; its address is kept after it is destroyed, so the
    // sign-in goes to a host nothing serves.
    test::TestHttpsServer gone(test::issueServerCertificate(authority, {"127.0.0.1"}));
    closed = gone.host();
  }
  signIn(R"({"username":"ana","password":"pw","remember":true})", closed);
  EXPECT_EQ(
      calls,
      std::vector<std::string>{
          R"(loginFailed("Login service unreachable. Check your connection and try again."))"});
  // Even with remember set, a failed connection stores no account.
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
  // pushStoredUser is given the settings reloaded from disk, so the page shows what survived on
  // disk.
  pushStoredUser(stored(), page());
  EXPECT_EQ(calls, std::vector<std::string>{
                       R"(setUser({"avatarUrl":"https://a/b.png","coins":12,"name":"Ána"}))"});

  // A failed sign-in changes nothing stored.
  server.answer(kLogin, {401, R"({"message":"Wrong password"})"});
  signIn(R"({"username":"ana","password":"bad","remember":true})", server.host());
  // The message from the 401 reaches the page unchanged.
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
  // With no name in the answer, the typed username is what gets remembered.
  EXPECT_EQ(stored().user, "ana");
  // Logout clears the remembered name and coins from disk; with nothing stored, the page is then
  // told setUser(null).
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
    // Empty or missing username or password, or an empty object, is refused with false before any
    // request or post.
    EXPECT_FALSE(onLoginMessage(nlohmann::json::parse(payload), server.host(), post()));
  }
  // A complete sign-in after them: any request or result of theirs was set off before its own.
  server.answer(kLogin, {200, R"({"ok":true})"});
  // This payload has no remember member, yet the sign-in still goes through.
  signIn(R"({"username":"ana","password":"pw"})", server.host());
  // Only this last sign-in reached the server.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(server.requests()[0].body).value("username", ""), "ana");
  // nextResult took the one result posted, so anything left here would have come from a refused
  // message.
  EXPECT_TRUE(posted.empty());
}

TEST_F(SignInTest, APostedResultWithoutSuccessOrMessage) {
  // Fed straight to onSignInResult, skipping the worker: text that is not JSON makes no page call,
  // an ok that is not boolean true fails with the generic text, and a message is passed through.
  for (const auto& [text, expected] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"not json", {}},
           {R"({"ok":"true","remember":true})", {R"(loginFailed("Sign-in failed."))"}},
           {R"({"ok":false,"message":"From the service"})",
            {R"(loginFailed("From the service"))"}}}) {
    calls.clear();
    onSignInResult(text, settings, page());
    EXPECT_EQ(calls, expected) << text;
  }
  // The case with remember set but no success stored nothing.
  EXPECT_EQ(stored().user, "");
}

// Copies the bytes of one heap block as it is given back, before the allocator may reuse it.
struct FreedBlockWatch {
  // The block to capture; the sized delete clears it after copying, so a value still set
  // afterwards means the block never came through that delete.
  std::atomic<const void*> block{nullptr};
  // At most this many bytes are copied; `size` records how many.
  std::array<unsigned char, 256> bytes{};
  std::size_t size = 0;
};
FreedBlockWatch freedBlockWatch;

// Whether any three bytes in a row of `secret` are in `memory`.
bool holdsAPieceOf(const unsigned char* memory, std::size_t size, std::string_view secret) {
  const auto same = [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); };
  // Searches for every three-byte window of the secret, so "abcd" is checked as "abc" and then
  // "bcd"; a secret shorter than three bytes never matches.
  for (std::size_t at = 0; at + 3 <= secret.size(); ++at) {
    if (std::search(memory, memory + size, secret.begin() + at, secret.begin() + at + 3, same) !=
        memory + size)
      return true;
  }
  return false;
}

TEST(SignInJobTest, ThePasswordIsOverwrittenWhenTheJobEnds) {
  struct Case {
    const char* where;
    std::string secret;
    bool onHeap;
  };
  // The short secret is expected inside the string's inline storage within the job, the long one
  // in a heap block; the check further down asserts which, rather than assuming it.
  for (const Case& c : {Case{"inside the job", "Qv#8kZ!", false},
                        Case{"in a heap block", "Qv#8kZ!rT2@pLm9$wX4&yN6*bH1^cJ5%dF3+gS", true}}) {
    SCOPED_TRACE(c.where);
    // The job lives here, so that its bytes can be looked at after it is gone.
    alignas(SignInJob) unsigned char storage[sizeof(SignInJob)];
    // Placement new into a local buffer, so the job's bytes can still be read after its destructor
    // runs.
    auto* job = new (storage) SignInJob;
    job->username = "ana";
    job->password = c.secret;
    const auto* held = reinterpret_cast<const unsigned char*>(job->password.data());
    // A pointer outside the buffer means the characters are on the heap; asserting this per case
    // makes each case test the storage it names.
    ASSERT_EQ(held < storage || held >= storage + sizeof storage, c.onHeap);
    // The secret must be found before destruction, so its absence afterwards shows it was
    // overwritten, not that the search missed.
    ASSERT_TRUE(holdsAPieceOf(c.onHeap ? held : storage,
                              c.onHeap ? c.secret.size() : sizeof storage, c.secret));
    if (c.onHeap)
      freedBlockWatch.block = held;
    job->~SignInJob();
    // The job's own bytes, including any inline string buffer, must hold no three-byte piece of
    // the password.
    EXPECT_FALSE(holdsAPieceOf(storage, sizeof storage, c.secret));
    if (c.onHeap) {
      // exchange returns null only if the sized delete already claimed and cleared the watch.
      ASSERT_EQ(freedBlockWatch.block.exchange(nullptr), nullptr)
          << "the password's heap block was not given back through the sized delete";
      // The copy covers at least the whole secret, so the search below sees all of it.
      EXPECT_GE(freedBlockWatch.size, c.secret.size());
      EXPECT_FALSE(holdsAPieceOf(freedBlockWatch.bytes.data(), freedBlockWatch.size, c.secret));
    }
  }
}

}  // namespace
}  // namespace duskmere

// Heap blocks given back with their size, as std::string's are, pass by the watch on their way
// to the allocator. Only this form is replaced: it hands every block on to the unsized one, which
// stays the allocator's own, so new and delete still come in matching pairs.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsized-deallocation"
void operator delete(void* block, std::size_t size) noexcept {
  duskmere::FreedBlockWatch& watch = duskmere::freedBlockWatch;
  const void* expected = block;
  // The compare-exchange claims the watch only for the exact block being watched and clears it, so
  // the copy happens at most once.
  if (block != nullptr && watch.block.compare_exchange_strong(expected, nullptr)) {
    // Capped at the watch's 256-byte buffer, which is larger than the heap secret.
    watch.size = std::min(size, watch.bytes.size());
    // Copied before the block is handed on, while its bytes are still the ones the string left
    // there.
    std::memcpy(watch.bytes.data(), block, watch.size);
  }
  ::operator delete(block);
}
#pragma GCC diagnostic pop
