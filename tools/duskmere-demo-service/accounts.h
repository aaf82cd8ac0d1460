// The demo service's accounts: a JSON file of players whose passwords are kept only as salted
// PBKDF2-HMAC-SHA256 digests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace duskmere::demo {

struct Account {
  std::string username;  // what the player types
  std::string name;      // what the launcher shows
  std::int64_t coins = 0;
  std::string avatarUrl;
  std::string passwordHash;  // "pbkdf2-sha256$<iterations>$<salt hex>$<digest hex>"
};

// Rounds for new digests, as today's guidance for PBKDF2-HMAC-SHA256 has it.
inline constexpr int kPasswordIterations = 600000;

// A fresh salt and the digest of `password`.
std::string hashPassword(const std::string& password, int iterations = kPasswordIterations);

// Whether `password` matches `passwordHash`, with the rounds the digest names, so that
// digests made with fewer rounds before stay readable; false for a hash it cannot read.
bool verifyPassword(const std::string& password, const std::string& passwordHash);

struct AccountsResult {
  bool ok = false;
  std::string error;
  std::vector<Account> accounts;
};

// A missing file reads as no accounts.
AccountsResult readAccounts(const std::filesystem::path& file);
// Writes the file whole; false with the reason in `error`.
bool writeAccounts(const std::filesystem::path& file, const std::vector<Account>& accounts,
                   std::string& error);

const Account* findAccount(const std::vector<Account>& accounts, const std::string& username);

}  // namespace duskmere::demo
