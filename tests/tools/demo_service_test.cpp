// The demo API service: its endpoints in process against a plain HTTP client, and the built
// tool for its accounts file.
#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "duskmere-demo-service/accounts.h"
#include "duskmere-demo-service/demo_api.h"
#include "support/temp_folder.h"

namespace duskmere {
namespace {

class DemoServiceTest : public ::testing::Test {
 protected:
  // Each test gets a fresh service bound to a free loopback port, with one account, and reports
  // written to a file in its own folder.
  void SetUp() override {
    demo::Account ana{"ana", "Ána", 1200, "https://127.0.0.1:8443/a.png",
                      demo::hashPassword("correct horse", 1000)};
    demo::DemoApiOptions options{{ana}, reports};
    // Three failures for one user name lock that name; SignInAnswers and
    // GuessesSentAtOnceGetNoMoreChecksThanTheLimit count on this number.
    options.maxFailures = 3;
    // Long enough that no run of the test outlasts it.
    options.reportsPerClient = 5;
    options.reportWindow = std::chrono::hours(1);
    api = std::make_unique<demo::DemoApi>(std::move(options));
    api->registerOn(server);
    // Binding first gives the port number before the server thread starts listening.
    port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    thread = std::thread([this] { server.listen_after_bind(); });
    // Waits until the server thread is listening, so the first request cannot reach a port nothing
    // accepts on yet.
    while (!server.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    // stop makes listen_after_bind return, so the join below can finish.
    server.stop();
    if (thread.joinable())
      thread.join();
  }
  // From `from` as the web host in front names it, when given.
  std::pair<int, std::string> post(const std::string& path, const std::string& body,
                                   const std::string& from = {}) {
    httplib::Client client("127.0.0.1", port);
    // Guesses sent at once wait in the server's queue behind the slow digests: on a loaded
    // machine that is far longer than the client's few seconds by default.
    client.set_connection_timeout(120, 0);
    client.set_read_timeout(120, 0);
    httplib::Headers headers;
    if (!from.empty())
      headers.emplace("X-Forwarded-For", from);
    const auto result = client.Post(path.c_str(), headers, body, "application/json");
    // A request that gets no answer at all comes back as status 0 with an empty body, which no
    // expected status matches.
    return result ? std::make_pair(result->status, result->body) : std::make_pair(0, std::string());
  }

  // Declared before reports, which is initialised from it; members are initialised in declaration
  // order.
  test::TempFolder folder;
  std::filesystem::path reports = folder / "reports.jsonl";
  httplib::Server server;
  // Destroyed before server, since members are destroyed in reverse order. TearDown has already
  // stopped the server by then.
  std::unique_ptr<demo::DemoApi> api;
  std::thread thread;
  int port = 0;
};

TEST_F(DemoServiceTest, SignInAnswers) {
  struct Case {
    const char* name;
    std::string body;
    int status;
  };
  for (const Case& c : {
           Case{"right password",
                R"({"username":"ana","password":"correct horse","remember":true})", 200},
           Case{"wrong password", R"({"username":"ana","password":"wrong"})", 401},
           Case{"unknown user", R"({"username":"bob","password":"correct horse"})", 401},
           Case{"not JSON", "username=ana&password=x", 400},
           Case{"not an object", "[1]", 400},
           Case{"password of the wrong type", R"({"username":"ana","password":7})", 422},
           Case{"empty user name", R"({"username":"","password":"x"})", 422},
       }) {
    SCOPED_TRACE(c.name);
    // The "wrong password" case is the one failure recorded for "ana" here. The "unknown user"
    // case records one failure for "bob".
    EXPECT_EQ(post("/api/launcher/login", c.body).first, c.status);
  }
  const auto [status, body] =
      post("/api/launcher/login", R"({"username":"ana","password":"correct horse"})");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(nlohmann::json::parse(body),
            nlohmann::json::parse(R"({"ok":true,"name":"Ána","coins":1200,)"
                                  R"("avatarUrl":"https://127.0.0.1:8443/a.png"})"));

  // One failure so far for "ana"; two more fill the window, and then even the right password
  // waits. Other names are not held up.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(post("/api/launcher/login", R"({"username":"ana","password":"x"})").first, 401);
  // 1 + 2 = 3 failures reaches maxFailures, so even the right password now gets 429.
  EXPECT_EQ(post("/api/launcher/login", R"({"username":"ana","password":"correct horse"})").first,
            429);
  // "bob" has only his second failure here, which is below 3, so he still gets a plain 401.
  EXPECT_EQ(post("/api/launcher/login", R"({"username":"bob","password":"x"})").first, 401);
}

TEST_F(DemoServiceTest, ReportsAreCheckedAndAppendedAsJsonLines) {
  const std::string boot =
      R"({"event":"boot","gameVersion":105,"installId":"X","launcherVersion":212,"os":"Linux"})";
  const std::string download =
      R"({"bytes":10,"durationMs":5,"files":1,"installId":"X","launcherVersion":212,"ok":true,)"
      R"("patchVersion":105,"resumed":false})";
  EXPECT_EQ(post("/api/launcher/heartbeat", boot).first, 204);
  EXPECT_EQ(post("/api/launcher/download", download).first, 204);
  EXPECT_EQ(post("/api/launcher/heartbeat", "{not json").first, 400);
  // A heartbeat body posted to the download endpoint fails validation with 422 rather than being
  // stored.
  EXPECT_EQ(post("/api/launcher/download", boot).first, 422);
  EXPECT_EQ(post("/api/launcher/heartbeat", std::string(demo::kMaxRequestBytes + 1, ' ')).first,
            413);

  std::istringstream lines(test::readFile(reports));
  std::vector<nlohmann::json> stored;
  for (std::string line; std::getline(lines, line);)
    stored.push_back(nlohmann::json::parse(line));
  // Only the two 204 answers wrote lines; the 400, 422 and 413 requests wrote nothing.
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]["kind"], "heartbeat");
  EXPECT_EQ(stored[0]["report"], nlohmann::json::parse(boot));
  EXPECT_EQ(stored[1]["kind"], "download");
  EXPECT_EQ(stored[1]["report"], nlohmann::json::parse(download));
  // Each stored line wraps the report together with its endpoint kind and the time it was
  // received.
  EXPECT_TRUE(stored[1]["receivedAt"].is_string());
}

TEST_F(DemoServiceTest, GuessesSentAtOnceGetNoMoreChecksThanTheLimit) {
  // An unknown name costs the full digest, so the guesses overlap inside it.
  std::vector<std::thread> guesses;
  std::mutex answersLock;
  std::map<int, int> answers;
  // Forty concurrent guesses at one name: only 3 may be checked (401), and the other 37 must be
  // refused with 429.
  for (int i = 0; i < 40; ++i)
    guesses.emplace_back([&] {
      const int status =
          post("/api/launcher/login", R"({"username":"mallory","password":"guess"})").first;
      std::lock_guard guard(answersLock);
      ++answers[status];
    });
  for (std::thread& guess : guesses)
    guess.join();
  EXPECT_EQ(answers, (std::map<int, int>{{401, 3}, {429, 37}}));
}

TEST_F(DemoServiceTest, ReportsKeepOnlyKnownMembersAtARatePerClient) {
  const std::string known = R"({"account":"ana","event":"boot","gameVersion":105,"installId":"X",)"
                            R"("launcherVersion":212,"os":"Linux"})";
  nlohmann::json padded = nlohmann::json::parse(known);
  padded["extra"] = std::string(2000, 'x');
  padded["nested"] = {{"deep", {1, 2, 3}}};
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(post("/api/launcher/heartbeat", padded.dump(), "203.0.113.7").first, 204) << i;
  EXPECT_EQ(post("/api/launcher/heartbeat", padded.dump(), "203.0.113.7").first, 429);
  // Even an empty, invalid download report gets 429 rather than 422. The allowance is shared
  // across endpoints and checked before the body.
  EXPECT_EQ(post("/api/launcher/download", "{}", "203.0.113.7").first, 429);
  // Another client has its own allowance; a report far above any launcher's is refused whole.
  EXPECT_EQ(post("/api/launcher/heartbeat", known, "198.51.100.2").first, 204);
  nlohmann::json huge = nlohmann::json::parse(known);
  huge["os"] = std::string(16 * 1024, 'L');
  EXPECT_EQ(post("/api/launcher/heartbeat", huge.dump(), "198.51.100.2").first, 413);

  std::istringstream lines(test::readFile(reports));
  int stored = 0;
  for (std::string line; std::getline(lines, line); ++stored)
    EXPECT_EQ(nlohmann::json::parse(line)["report"], nlohmann::json::parse(known));
  // 5 + 1 = 6 accepted reports, each stored exactly as known, so "extra" and "nested" were
  // dropped.
  EXPECT_EQ(stored, 6);
}

TEST(DemoPasswords, NewDigestsTakeTodaysRoundsAndOlderOnesStillVerify) {
  const std::string fresh = demo::hashPassword("Hollow crown 7");
  // rfind at position 0 is a starts-with test on the digest's prefix.
  EXPECT_EQ(fresh.rfind("pbkdf2-sha256$600000$", 0), 0u) << fresh;
  EXPECT_TRUE(demo::verifyPassword("Hollow crown 7", fresh));
  // An account made before, with 200,000 rounds (digest from an independent implementation).
  const std::string earlier =
      "pbkdf2-sha256$200000$00112233445566778899aabbccddeeff$"
      "7518a6ff50302129c8b90e02bd6ad2e0f0e1a7e8690845100e302b7fca7070f0";
  EXPECT_TRUE(demo::verifyPassword("Hollow crown 7", earlier));
  // A password that differs in one character must fail against the same digest.
  EXPECT_FALSE(demo::verifyPassword("Hollow crown 8", earlier));
}

TEST(DemoServiceTool, TheAccountsFileHoldsNoPlainPassword) {
  test::TempFolder folder;
  const auto accounts = folder / "accounts.json";
  const std::string command = std::string("printf 'Sup3r secret\\n' | '") +
                              DUSKMERE_DEMO_SERVICE_TOOL + "' add-account --accounts '" +
                              accounts.string() + "' --user ana --name 'Ána' --coins 40";
  // The password reaches the tool on its standard input through printf; a nonzero shell status
  // fails the test here.
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string text = test::readFile(accounts);
  // The plain text must not appear anywhere in the stored file.
  EXPECT_EQ(text.find("Sup3r"), std::string::npos);
  const demo::AccountsResult read = demo::readAccounts(accounts);
  ASSERT_TRUE(read.ok) << read.error;
  ASSERT_EQ(read.accounts.size(), 1u);
  EXPECT_EQ(read.accounts[0].coins, 40);
  EXPECT_TRUE(demo::verifyPassword("Sup3r secret", read.accounts[0].passwordHash));
  // Only the case of the last letter differs, so verification must be case-sensitive.
  EXPECT_FALSE(demo::verifyPassword("Sup3r secreT", read.accounts[0].passwordHash));
  // Two accounts with one password still differ: each digest has its own salt.
  EXPECT_NE(demo::hashPassword("same", 1000), demo::hashPassword("same", 1000));
  EXPECT_EQ(
      std::system(("'" + std::string(DUSKMERE_DEMO_SERVICE_TOOL) + "' --help >/dev/null").c_str()),
      0);
}

// An operator adds an account while the service runs; its player signs in at once.
TEST(DemoServiceTool, AnAccountAddedWhileTheServiceRunsSignsInAtOnce) {
  test::TempFolder folder;
  const auto accounts = folder / "accounts.json";
  const auto addAccount = [&](const std::string& user, const std::string& password) {
    const std::string command = "printf '" + password + "\\n' | '" + DUSKMERE_DEMO_SERVICE_TOOL +
                                "' add-account --accounts '" + accounts.string() + "' --user " +
                                user + " >/dev/null";
    return std::system(command.c_str());
  };
  ASSERT_EQ(addAccount("ana", "first secret"), 0);
  demo::DemoApiOptions options{demo::readAccounts(accounts).accounts, folder / "reports.jsonl"};
  // With accountsFile set, the service picks up changes to this file while it runs, as the
  // sign-ins after addAccount show.
  options.accountsFile = accounts;
  demo::DemoApi api(std::move(options));
  httplib::Server server;
  api.registerOn(server);
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto signIn = [&](const std::string& user, const std::string& password) {
    httplib::Client client("127.0.0.1", port);
    const auto result = client.Post(
        "/api/launcher/login", nlohmann::json{{"username", user}, {"password", password}}.dump(),
        "application/json");
    return result ? result->status : 0;
  };

  EXPECT_EQ(signIn("ana", "first secret"), 200);
  // "bo" is not in the file yet, so this fails before the account is added.
  EXPECT_EQ(signIn("bo", "second secret"), 401);
  ASSERT_EQ(addAccount("bo", "second secret"), 0);
  EXPECT_EQ(signIn("bo", "second secret"), 200);
  EXPECT_EQ(signIn("ana", "first secret"), 200);
  // A file that no longer reads keeps the accounts last read.
  test::writeFile(accounts, "not json");
  // After "not json" is written, "bo" still signs in, because the accounts read last are kept.
  EXPECT_EQ(signIn("bo", "second secret"), 200);

  server.stop();
  thread.join();
}

}  // namespace
}  // namespace duskmere
