/*
 * Keeps player accounts as a JSON object whose "accounts" array is read and written whole, and
 * turns passwords into PBKDF2-HMAC-SHA256 digests. hashPassword draws a fresh salt with RAND_bytes
 * and joins scheme, rounds, salt hex and digest hex with '$'. verifyPassword splits that text,
 * derives again with the stored salt and rounds, and compares without early exit. readAccounts and
 * writeAccounts use the same member names. findAccount returns a pointer into the caller's vector.
 */
#include "duskmere-demo-service/accounts.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace duskmere::demo {

namespace {

constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kDigestBytes = 32;
constexpr const char* kScheme = "pbkdf2-sha256";

// Lower-case, two digits per byte, high half first, so the byte 0x3f gives "3f".
std::string hex(const unsigned char* bytes, std::size_t count) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

// The inverse of hex. It takes only lower-case digits and an even length, so "3F" or "abc" give
// nullopt, while an empty text gives empty bytes.
std::optional<std::string> unhex(const std::string& text) {
  if (text.size() % 2 != 0)
    return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int value = 0;
    for (char c : text.substr(i, 2)) {
      value <<= 4;
      if (c >= '0' && c <= '9')
        value |= c - '0';
      else if (c >= 'a' && c <= 'f')
        value |= c - 'a' + 10;
      else
        return std::nullopt;
    }
    bytes += static_cast<char>(value);
  }
  return bytes;
}

// True only when OpenSSL reports success, and then exactly kDigestBytes are written to digest.
bool derive(const std::string& password, const std::string& salt, int iterations,
            unsigned char* digest) {
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                           reinterpret_cast<const unsigned char*>(salt.data()),
                           static_cast<int>(salt.size()), iterations, EVP_sha256(), kDigestBytes,
                           digest) == 1;
}

}  // namespace

std::string hashPassword(const std::string& password, int iterations) {
  unsigned char salt[kSaltBytes];
  unsigned char digest[kDigestBytes];
  // On failure the result is empty. verifyPassword rejects an empty hash, since it splits into no
  // parts.
  if (RAND_bytes(salt, sizeof salt) != 1 ||
      !derive(password, std::string(reinterpret_cast<char*>(salt), sizeof salt), iterations,
              digest))
    return {};
  return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + hex(salt, sizeof salt) +
         "$" + hex(digest, sizeof digest);
}

bool verifyPassword(const std::string& password, const std::string& passwordHash) {
  std::vector<std::string> parts;
  std::stringstream stream(passwordHash);
  // A hash with more '$' separators gives more than four parts and is rejected below.
  for (std::string part; std::getline(stream, part, '$');)
    parts.push_back(part);
  if (parts.size() != 4 || parts[0] != kScheme)
    return false;
  int iterations = 0;
  try {
    // stoi throws on text that holds no number or is out of int range. Either case counts as an
    // unreadable hash.
    iterations = std::stoi(parts[1]);
  } catch (...) {
    return false;
  }
  const auto salt = unhex(parts[2]);
  const auto expected = unhex(parts[3]);
  // Rounds below one, a malformed hex field, or a digest other than 32 bytes are rejected before
  // any derivation.
  if (iterations < 1 || !salt || !expected || expected->size() != kDigestBytes)
    return false;
  unsigned char digest[kDigestBytes];
  // CRYPTO_memcmp takes the same time whichever byte differs.
  return derive(password, *salt, iterations, digest) &&
         CRYPTO_memcmp(digest, expected->data(), kDigestBytes) == 0;
}

AccountsResult readAccounts(const std::filesystem::path& file) {
  AccountsResult result;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    // A missing file is success with no accounts. A file that exists but cannot be opened is an
    // error.
    result.ok = !std::filesystem::exists(file);
    if (!result.ok)
      result.error = "cannot read " + file.string();
    return result;
  }
  // With exceptions off, bad JSON parses to a discarded value. That value is not an object, so the
  // check below fails it.
  const nlohmann::json document = nlohmann::json::parse(in, nullptr, false);
  const auto list = document.is_object() ? document.find("accounts") : document.end();
  if (!document.is_object() || list == document.end() || !list->is_array()) {
    result.error = file.string() + ": not an object with an \"accounts\" array";
    return result;
  }
  // One bad entry fails the read: ok stays false, and the entries read before it remain in
  // accounts.
  for (const nlohmann::json& entry : *list) {
    if (!entry.is_object() || !entry.value("username", nlohmann::json()).is_string() ||
        !entry.value("passwordHash", nlohmann::json()).is_string()) {
      result.error = file.string() + ": an account without a username or passwordHash";
      return result;
    }
    Account account;
    account.username = entry["username"].get<std::string>();
    account.passwordHash = entry["passwordHash"].get<std::string>();
    const nlohmann::json name = entry.value("name", nlohmann::json());
    // Missing or mistyped optional members fall back: name to the username, coins to 0, avatarUrl
    // to empty.
    account.name = name.is_string() ? name.get<std::string>() : account.username;
    const nlohmann::json coins = entry.value("coins", nlohmann::json());
    account.coins = coins.is_number_integer() ? coins.get<std::int64_t>() : 0;
    const nlohmann::json avatar = entry.value("avatarUrl", nlohmann::json());
    account.avatarUrl = avatar.is_string() ? avatar.get<std::string>() : std::string();
    result.accounts.push_back(std::move(account));
  }
  result.ok = true;
  return result;
}

bool writeAccounts(const std::filesystem::path& file, const std::vector<Account>& accounts,
                   std::string& error) {
  nlohmann::json list = nlohmann::json::array();
  for (const Account& account : accounts)
    list.push_back({{"username", account.username},
                    {"name", account.name},
                    {"coins", account.coins},
                    {"avatarUrl", account.avatarUrl},
                    {"passwordHash", account.passwordHash}});
  // Truncates and writes. Closing before the check lets a failed flush show in the stream state.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << nlohmann::json{{"accounts", list}}.dump(2) << '\n';
  out.close();
  if (!out) {
    error = "cannot write " + file.string();
    return false;
  }
  return true;
}

// The first exact, case-sensitive match. The pointer stays valid only while the vector is neither
// changed nor destroyed.
const Account* findAccount(const std::vector<Account>& accounts, const std::string& username) {
  for (const Account& account : accounts)
    if (account.username == username)
      return &account;
  return nullptr;
}

}  // namespace duskmere::demo
