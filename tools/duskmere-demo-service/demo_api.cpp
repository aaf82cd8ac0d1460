#include "duskmere-demo-service/demo_api.h"

#include <httplib.h>

#include <ctime>
#include <fstream>

#include <nlohmann/json.hpp>

namespace duskmere::demo {

namespace {

using Clock = std::chrono::steady_clock;

std::string message(bool ok, const std::string& text) {
  return nlohmann::json{{"ok", ok}, {"message", text}}.dump();
}

bool has(const nlohmann::json& object, const char* name, nlohmann::json::value_t type) {
  const auto found = object.find(name);
  if (found == object.end())
    return false;
  if (type == nlohmann::json::value_t::number_integer)
    return found->is_number_integer();
  return found->type() == type;
}

std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// Members every report must carry, with their JSON types.
using Shape = std::vector<std::pair<const char*, nlohmann::json::value_t>>;
const Shape& shapeOf(const std::string& kind) {
  using T = nlohmann::json::value_t;
  static const Shape heartbeat = {{"installId", T::string},
                                  {"event", T::string},
                                  {"launcherVersion", T::number_integer},
                                  {"gameVersion", T::number_integer},
                                  {"os", T::string}};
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

}  // namespace

DemoApi::DemoApi(DemoApiOptions options) : options_(std::move(options)) {
  std::error_code error;
  if (!options_.accountsFile.empty())
    accountsWritten_ = std::filesystem::last_write_time(options_.accountsFile, error);
}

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
  server.set_payload_max_length(kMaxRequestBytes);
  auto reply = [](httplib::Response& response, const Answer& answer) {
    response.status = answer.status;
    if (!answer.body.empty())
      response.set_content(answer.body, "application/json");
  };
  server.Post("/api/launcher/login",
              [this, reply](const httplib::Request& request, httplib::Response& response) {
                reply(response, login(request.body));
              });
  for (const std::string kind : {"heartbeat", "download"})
    server.Post("/api/launcher/" + kind,
                [this, reply, kind](const httplib::Request& request, httplib::Response& response) {
                  reply(response, report(kind, request.body));
                });
}

DemoApi::Answer DemoApi::login(const std::string& body) {
  const nlohmann::json request = nlohmann::json::parse(body, nullptr, false);
  if (request.is_discarded() || !request.is_object())
    return {400, message(false, "The request is not a JSON object.")};
  if (!has(request, "username", nlohmann::json::value_t::string) ||
      !has(request, "password", nlohmann::json::value_t::string) ||
      request["username"].get_ref<const std::string&>().empty() ||
      request["password"].get_ref<const std::string&>().empty())
    return {422, message(false, "Enter your username and password.")};
  const std::string& username = request["username"].get_ref<const std::string&>();

  {
    std::lock_guard guard(lock_);
    auto& recent = failures_[username];
    const auto now = Clock::now();
    std::erase_if(recent, [&](Clock::time_point at) { return now - at > options_.failureWindow; });
    if (static_cast<int>(recent.size()) >= options_.maxFailures)
      return {429, message(false, "Too many attempts. Wait a minute and try again.")};
  }

  const std::vector<Account> accounts = currentAccounts();
  const Account* account = findAccount(accounts, username);
  // An unknown name costs the same digest as a known one, so timing does not tell them apart.
  static const std::string decoy = hashPassword("decoy");
  const bool matches = verifyPassword(request["password"].get_ref<const std::string&>(),
                                      account ? account->passwordHash : decoy) &&
                       account;
  if (!matches) {
    std::lock_guard guard(lock_);
    failures_[username].push_back(Clock::now());
    return {401, message(false, "Wrong username or password.")};
  }
  nlohmann::json answer = {{"ok", true}, {"name", account->name}, {"coins", account->coins}};
  if (!account->avatarUrl.empty())
    answer["avatarUrl"] = account->avatarUrl;
  return {200, answer.dump()};
}

DemoApi::Answer DemoApi::report(const std::string& kind, const std::string& body) {
  const nlohmann::json request = nlohmann::json::parse(body, nullptr, false);
  if (request.is_discarded() || !request.is_object())
    return {400, message(false, "The report is not a JSON object.")};
  for (const auto& [name, type] : shapeOf(kind))
    if (!has(request, name, type))
      return {422, message(false, std::string("The report lacks a valid \"") + name + "\".")};
  const std::string line =
      nlohmann::json{{"receivedAt", utcNow()}, {"kind", kind}, {"report", request}}.dump(
          -1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::lock_guard guard(lock_);
  std::ofstream out(options_.reportFile, std::ios::binary | std::ios::app);
  out << line << '\n';
  out.flush();
  if (!out)
    return {500, message(false, "The report could not be stored.")};
  return {204, {}};
}

}  // namespace duskmere::demo
