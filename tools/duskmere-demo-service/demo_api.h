// The demo service's three endpoints behind the web host: sign-in against the accounts file,
// and the usage reports appended as JSON lines to a report file an operator can read.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "duskmere-demo-service/accounts.h"

namespace httplib {
class Server;
}

namespace duskmere::demo {

struct DemoApiOptions {
  std::vector<Account> accounts;
  std::filesystem::path reportFile;
  // Failed sign-ins of one user name within the window before the service answers 429.
  int maxFailures = 5;
  std::chrono::seconds failureWindow{60};
  // When given, the file `accounts` came from: a sign-in after it changed reads it again, so
  // that an account added while the service runs works at once.
  std::filesystem::path accountsFile{};
};

// The most a request body may hold; the launcher's are a few hundred bytes.
inline constexpr std::size_t kMaxRequestBytes = 64 * 1024;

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
  Answer report(const std::string& kind, const std::string& body);
  // The accounts as the file holds them now; the last good reading when it cannot be read.
  std::vector<Account> currentAccounts();

  DemoApiOptions options_;
  std::mutex lock_;
  std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> failures_;
  std::filesystem::file_time_type accountsWritten_{};
};

}  // namespace duskmere::demo
