// The demo service's three endpoints behind the web host: sign-in against the accounts file,
// and the usage reports appended as JSON lines to a report file an operator can read.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "duskmere-demo-service/accounts.h"
#include "duskmere-demo-service/window_counter.h"

namespace httplib {
class Server;
}

namespace duskmere::demo {

struct DemoApiOptions {
  std::vector<Account> accounts;
  std::filesystem::path reportFile;
  // Sign-in attempts of one user name within the window that did not succeed, before the
  // service answers 429; and how many user names it keeps such records of.
  int maxFailures = 5;
  std::chrono::seconds failureWindow{60};
  std::size_t maxTrackedNames = 10000;
  // Usage reports one client may send within the window before the service answers 429; and
  // how many clients it keeps such records of.
  int reportsPerClient = 60;
  std::chrono::seconds reportWindow{60};
  std::size_t maxTrackedClients = 10000;
  // When given, the file `accounts` came from: a sign-in after it changed reads it again, so
  // that an account added while the service runs works at once.
  std::filesystem::path accountsFile{};
};

// The most a request body may hold; the launcher's are a few hundred bytes.
inline constexpr std::size_t kMaxRequestBytes = 8 * 1024;

class DemoApi {
 public:
  explicit DemoApi(DemoApiOptions options);
  // Adds the three endpoints; the server outlives no DemoApi it was given.
  void registerOn(httplib::Server& server);

 private:
  struct Answer {
    int status;
    std::string body;
  };
  Answer login(const std::string& body);
  Answer report(const std::string& kind, const std::string& body, const std::string& client);
  // The accounts as the file holds them now; the last good reading when it cannot be read.
  std::vector<Account> currentAccounts();

  DemoApiOptions options_;
  std::mutex lock_;
  WindowCounter failures_;
  WindowCounter reports_;
  std::filesystem::file_time_type accountsWritten_{};
};

}  // namespace duskmere::demo
