/*
 * Serves the demo service's launcher endpoints through cpp-httplib. Sign-in checks a password
 * against the accounts and answers with the player's name and coins. Two report endpoints keep
 * only the expected members of a heartbeat or download report and append it as one JSON line to
 * the report file. Sign-in attempts are counted per username in failures_ and reports per client
 * in reports_. lock_ guards both counters, the account list and the report file's writes. The
 * accounts file is read again whenever its modification time changes.
 */
#include "duskmere-demo-service/demo_api.h"

#include <httplib.h>

#include <algorithm>
#include <ctime>
#include <fstream>

#include <nlohmann/json.hpp>

namespace duskmere::demo {

namespace {

using Clock = std::chrono::steady_clock;

// The body of every refusal: {"ok": false, "message": text}.
std::string message(bool ok, const std::string& text) {
  return nlohmann::json{{"ok", ok}, {"message", text}}.dump();
}

// Integers are checked with is_number_integer because nlohmann stores non-negative integers as
// number_unsigned. Every other type must match exactly.
bool has(const nlohmann::json& object, const char* name, nlohmann::json::value_t type) {
  const auto found = object.find(name);
  if (found == object.end())
    return false;
  if (type == nlohmann::json::value_t::number_integer)
    return found->is_number_integer();
  return found->type() == type;
}

// Seconds-precision UTC time in ISO 8601 form with a trailing Z.
std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// The members a report may carry, with their JSON types; all but the optional ones must be
// there. Nothing else is stored.
struct Member {
  const char* name;
  nlohmann::json::value_t type;
  bool optional = false;
};
using Shape = std::vector<Member>;
// Any kind other than "heartbeat" gets the download shape. registerOn routes only these two.
const Shape& shapeOf(const std::string& kind) {
  using T = nlohmann::json::value_t;
  static const Shape heartbeat = {{"installId", T::string},
                                  {"event", T::string},
                                  {"launcherVersion", T::number_integer},
                                  {"gameVersion", T::number_integer},
                                  {"os", T::string},
                                  {"account", T::string, true}};
  static const Shape download = {{"installId", T::string},
                                 {"patchVersion", T::number_integer},
                                 {"launcherVersion", T::number_integer},
                                 {"bytes", T::number_integer},
                                 {"files", T::number_integer},
                                 {"durationMs", T::number_integer},
                                 {"resumed", T::boolean},
                                 {"ok", T::boolean}};
  return kind == "heartbeat" ? heartbeat : download;
}

// True for IPv4 127.x.x.x, IPv6 ::1, and IPv4-mapped 127 addresses.
bool isLoopback(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1" || address.rfind("::ffff:127.", 0) == 0;
}

// The client a request comes from. Behind the web host every request arrives from this
// machine, and the host names the client in X-Forwarded-For (the last address is its own
// entry); anyone else is taken at its own address.
std::string clientOf(const httplib::Request& request) {
  if (!isLoopback(request.remote_addr))
    return request.remote_addr;
  const std::string forwarded = request.get_header_value("X-Forwarded-For");
  const std::size_t comma = forwarded.rfind(',');
  std::string client = comma == std::string::npos ? forwarded : forwarded.substr(comma + 1);
  std::erase(client, ' ');
  return client.empty() ? request.remote_addr : client;
}

}  // namespace

// Negative limits become 0. The accounts file's time at start is recorded so that currentAccounts
// reads the file again only after it changes.
DemoApi::DemoApi(DemoApiOptions options)
    : options_(std::move(options)),
      failures_(static_cast<std::size_t>(std::max(options_.maxFailures, 0)), options_.failureWindow,
                options_.maxTrackedNames),
      reports_(static_cast<std::size_t>(std::max(options_.reportsPerClient, 0)),
               options_.reportWindow, options_.maxTrackedClients) {
  std::error_code error;
  if (!options_.accountsFile.empty())
    accountsWritten_ = std::filesystem::last_write_time(options_.accountsFile, error);
}

// Returns a copy that stays usable after the lock is released. A failed stat keeps the list. A
// failed read keeps both the list and the old time, so the read is tried again on the next call.
std::vector<Account> DemoApi::currentAccounts() {
  std::lock_guard guard(lock_);
  std::error_code error;
  const auto written = options_.accountsFile.empty()
                           ? accountsWritten_
                           : std::filesystem::last_write_time(options_.accountsFile, error);
  if (!error && written != accountsWritten_) {
    AccountsResult read = readAccounts(options_.accountsFile);
    if (read.ok) {
      options_.accounts = std::move(read.accounts);
      accountsWritten_ = written;
    }
  }
  return options_.accounts;
}

void DemoApi::registerOn(httplib::Server& server) {
  // Bounds the request body for every route registered here.
  server.set_payload_max_length(kMaxRequestBytes);
  // An empty body, as with 204, sets no content.
  auto reply = [](httplib::Response& response, const Answer& answer) {
    response.status = answer.status;
    if (!answer.body.empty())
      response.set_content(answer.body, "application/json");
  };
  server.Post("/api/launcher/login",
              [this, reply](const httplib::Request& request, httplib::Response& response) {
                reply(response, login(request.body));
              });
  // Each handler captures its own copy of kind.
  for (const std::string kind : {"heartbeat", "download"})
    server.Post("/api/launcher/" + kind,
                [this, reply, kind](const httplib::Request& request, httplib::Response& response) {
                  reply(response, report(kind, request.body, clientOf(request)));
                });
}

DemoApi::Answer DemoApi::login(const std::string& body) {
  const nlohmann::json request = nlohmann::json::parse(body, nullptr, false);
  // Input that is not a JSON object gets 400. Missing, mistyped or empty fields get 422.
  if (request.is_discarded() || !request.is_object())
    return {400, message(false, "The request is not a JSON object.")};
  if (!has(request, "username", nlohmann::json::value_t::string) ||
      !has(request, "password", nlohmann::json::value_t::string) ||
      request["username"].get_ref<const std::string&>().empty() ||
      request["password"].get_ref<const std::string&>().empty())
    return {422, message(false, "Enter your username and password.")};
  const std::string& username = request["username"].get_ref<const std::string&>();

  // The attempt counts before the slow digest, so that guesses sent at once cannot all pass
  // the check; a sign-in that succeeds takes its attempt back.
  const auto attempt = Clock::now();
  {
    std::lock_guard guard(lock_);
    // Refused before any digest is computed, so a blocked name costs nothing.
    if (!failures_.tryCount(username, attempt))
      return {429, message(false, "Too many attempts. Wait a minute and try again.")};
  }

  const std::vector<Account> accounts = currentAccounts();
  const Account* account = findAccount(accounts, username);
  // An unknown name costs the same digest as a known one, so timing does not tell them apart.
  static const std::string decoy = hashPassword("decoy");
  // The digest always runs first, and the account check comes after it. The "&& account" keeps an
  // unknown name from signing in with the decoy's own password.
  const bool matches = verifyPassword(request["password"].get_ref<const std::string&>(),
                                      account ? account->passwordHash : decoy) &&
                       account;
  if (!matches)
    return {401, message(false, "Wrong username or password.")};
  {
    std::lock_guard guard(lock_);
    // A successful sign-in removes the attempt it counted.
    failures_.forget(username, attempt);
  }
  // avatarUrl is sent only when the account has one.
  nlohmann::json answer = {{"ok", true}, {"name", account->name}, {"coins", account->coins}};
  if (!account->avatarUrl.empty())
    answer["avatarUrl"] = account->avatarUrl;
  return {200, answer.dump()};
}

DemoApi::Answer DemoApi::report(const std::string& kind, const std::string& body,
                                const std::string& client) {
  {
    std::lock_guard guard(lock_);
    // Counted before parsing, so malformed reports also use up the client's allowance.
    if (!reports_.tryCount(client, Clock::now()))
      return {429, message(false, "Too many reports. Send fewer.")};
  }
  const nlohmann::json request = nlohmann::json::parse(body, nullptr, false);
  if (request.is_discarded() || !request.is_object())
    return {400, message(false, "The report is not a JSON object.")};
  // Only listed members are copied. A missing or mistyped required member gets 422 naming it; a
  // mistyped optional one is dropped.
  nlohmann::json kept = nlohmann::json::object();
  for (const Member& member : shapeOf(kind)) {
    if (has(request, member.name, member.type))
      kept[member.name] = request[member.name];
    else if (!member.optional)
      return {422,
              message(false, std::string("The report lacks a valid \"") + member.name + "\".")};
  }
  const std::string line =
      nlohmann::json{{"receivedAt", utcNow()}, {"kind", kind}, {"report", kept}}.dump(
          -1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The lock is held from open through flush, so concurrent reports append whole lines.
  std::lock_guard guard(lock_);
  std::ofstream out(options_.reportFile, std::ios::binary | std::ios::app);
  out << line << '\n';
  out.flush();
  if (!out)
    return {500, message(false, "The report could not be stored.")};
  // A stored report gets 204 with no body.
  return {204, {}};
}

}  // namespace duskmere::demo
