/*
 * Handles sign-in from the page's "login" message to the UI thread's update. A detached worker
 * posts the credentials as JSON and turns the service's answer into a compact result object. The
 * UI thread parses that object again to tell the page and to store or forget the account in the
 * settings. Each copy of the password is overwritten once it is no longer needed.
 */
#include "online/sign_in.h"

#include <openssl/crypto.h>

#include <cmath>
#include <limits>
#include <system_error>
#include <thread>

#include "config/constants.h"
#include "online/http_json_client.h"
#include "online/json_body.h"

namespace duskmere {

namespace {

// OPENSSL_cleanse overwrites the bytes in place before clear; clear alone only resets the size and
// leaves the old characters in the buffer.
void wipe(std::string& secret) {
  if (!secret.empty())
    OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

// Any JSON number as a 64-bit integer: fractions cut toward zero, values beyond the range held
// at its ends (a cast of those would be undefined).
std::int64_t coinsOf(const nlohmann::json& value) {
  constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
  constexpr auto highest = std::numeric_limits<std::int64_t>::max();
  // nlohmann counts unsigned values as integers too, so they are kept out here and clamped below.
  if (value.is_number_integer() && !value.is_number_unsigned())
    return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto coins = value.get<std::uint64_t>();
    // For example, 2^63 arrives unsigned and is held at the signed maximum, 9223372036854775807.
    return coins > static_cast<std::uint64_t>(highest) ? highest : static_cast<std::int64_t>(coins);
  }
  if (value.is_number_float()) {
    const double coins = std::trunc(value.get<double>());
    // The bound 9223372036854775808.0 is 2^63, exact in a double; -2^63 itself still fits, hence
    // >= above and < below. So 3.9 gives 3, -3.9 gives -3, and -1e19 gives the minimum.
    if (coins >= 9223372036854775808.0)
      return highest;
    if (coins < -9223372036854775808.0)
      return lowest;
    return static_cast<std::int64_t>(coins);
  }
  // Strings, booleans, null and anything else count as 0 coins.
  return 0;
}

std::string stringMember(const nlohmann::json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Tells an absent or non-string member apart from an empty string: an empty "name" still replaces
// the username.
bool isString(const nlohmann::json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string();
}

nlohmann::json userObject(const std::string& name, std::int64_t coins, const std::string& avatar) {
  nlohmann::json user = {{"name", name}, {"coins", coins}};
  // An empty avatar is left out instead of being sent as "".
  if (!avatar.empty())
    user["avatarUrl"] = avatar;
  return user;
}

}  // namespace

SignInJob::~SignInJob() {
  wipe(password);
}

std::string signInResultText(const SignInJob& job, bool answered, std::uint32_t status,
                             const std::string& answer) {
  // "remember" is echoed into every result, failures included, so onSignInResult can decide
  // whether to store the account.
  nlohmann::json result = {{"remember", job.remember}};
  if (!answered) {
    result["ok"] = false;
    result["message"] = kSignInUnreachableText;
    return compactBody(result);
  }
  // With exceptions off, bad JSON yields a non-object, which is swapped for an empty object so
  // every lookup below simply finds nothing.
  nlohmann::json parsed = nlohmann::json::parse(answer, nullptr, false);
  if (!parsed.is_object())
    parsed = nlohmann::json::object();
  const auto ok = parsed.find("ok");
  // Only a boolean true counts; "ok": 1 or "ok": "true" does not.
  const bool successful = ok != parsed.end() && ok->is_boolean() && ok->get<bool>();
  // Both conditions are needed: a 200 whose "ok" is missing or false falls through to the
  // unavailable text.
  if (status == 200 && successful) {
    result["ok"] = true;
    result["name"] = isString(parsed, "name") ? stringMember(parsed, "name") : job.username;
    const auto coins = parsed.find("coins");
    result["coins"] = coins != parsed.end() ? coinsOf(*coins) : 0;
    const std::string avatar = stringMember(parsed, "avatarUrl");
    if (!avatar.empty())
      result["avatarUrl"] = avatar;
  } else if (status == 401 || status == 422) {
    // "message" wins when it is a string; with neither member present, the empty text becomes the
    // generic rejection.
    std::string text = isString(parsed, "message") ? stringMember(parsed, "message")
                                                   : stringMember(parsed, "error");
    result["ok"] = false;
    result["message"] = text.empty() ? kSignInRejectedText : text;
  } else if (status == 429) {
    // The service's own words would be in one language; the page says this one in the
    // player's.
    result["ok"] = false;
    result["message"] = kSignInTooManyText;
  } else {
    result["ok"] = false;
    result["message"] = kSignInUnavailableText;
  }
  return compactBody(result);
}

void SignInWorker(std::unique_ptr<SignInJob> job) {
  nlohmann::json request = {
      {"username", job->username}, {"password", job->password}, {"remember", job->remember}};
  std::string body = compactBody(request);
  // The JSON object holds its own copy of the password, which is wiped once it has been serialized
  // into `body`.
  wipe(request["password"].get_ref<std::string&>());
  std::string answer;
  std::uint32_t status = 0;
  const bool answered = HttpJsonClient::postJson(job->host, kLoginPath, body, answer, status,
                                                 kSignInTimeoutMs, kSignInDeadlineMs);
  // The password inside the serialized body is wiped once the call returns; the job's own copy
  // goes when `job` is destroyed at the end of this function.
  wipe(body);
  std::string result = signInResultText(*job, answered, status, answer);
  // The post's result is ignored: if it cannot be posted, the result is dropped.
  if (job->post)
    job->post(std::move(result));
}

bool onLoginMessage(const nlohmann::json& payload, const std::string& host, SignInResultPost post) {
  auto job = std::make_unique<SignInJob>();
  job->username = payload.value("username", std::string());
  job->password = payload.value("password", std::string());
  job->remember = payload.value("remember", false);
  // No worker is started here, so the page hears nothing back for a form with an empty field.
  if (job->username.empty() || job->password.empty())
    return false;
  job->host = host;
  job->post = post;
  // Read before `job` is moved into the thread, after which it can no longer be used here.
  const bool remember = job->remember;
  try {
    std::thread(SignInWorker, std::move(job)).detach();
  } catch (const std::system_error&) {
    // Without a worker the page still hears back, or its form would wait for ever.
    SignInJob unsent;
    unsent.remember = remember;
    if (post)
      post(signInResultText(unsent, false, 0, {}));
  }
  return true;
}

void onSignInResult(const std::string& resultText, SettingsStore& settings,
                    const PageCall& callPage) {
  const nlohmann::json result = nlohmann::json::parse(resultText, nullptr, false);
  // A result that does not parse as an object is dropped without telling the page.
  if (!result.is_object())
    return;
  const auto ok = result.find("ok");
  // Anything but a boolean true is a failure; the message is shown as sent, or the generic text
  // when there is none.
  if (ok == result.end() || !ok->is_boolean() || !ok->get<bool>()) {
    const auto message = result.find("message");
    const std::string text = message != result.end() && message->is_string()
                                 ? message->get<std::string>()
                                 : std::string(kSignInFailedText);
    callPage("loginFailed", text);
    return;
  }
  const std::string name = stringMember(result, "name");
  const auto coinsFound = result.find("coins");
  // Coins go through coinsOf again because the result crosses the threads as text.
  const std::int64_t coins = coinsFound != result.end() ? coinsOf(*coinsFound) : 0;
  const std::string avatar = stringMember(result, "avatarUrl");
  callPage("setUser", userObject(name, coins, avatar));
  const auto remember = result.find("remember");
  if (remember != result.end() && remember->is_boolean() && remember->get<bool>()) {
    settings.user = name;
    settings.coins = coins;
    settings.avatar = avatar;
  } else {
    // A sign-in without "remember" also forgets an account remembered before.
    settings.user.clear();
    settings.coins = 0;
    settings.avatar.clear();
  }
  // The settings are saved on both branches, so forgetting an account is persisted too.
  settings.save();
}

void onLogout(SettingsStore& settings) {
  settings.user.clear();
  settings.coins = 0;
  settings.avatar.clear();
  settings.save();
}

void pushStoredUser(const SettingsStore& settings, const PageCall& callPage) {
  if (settings.user.empty()) {
    // A null argument tells the page that no account is signed in.
    callPage("setUser", nullptr);
    return;
  }
  callPage("setUser", userObject(settings.user, settings.coins, settings.avatar));
}

}  // namespace duskmere
