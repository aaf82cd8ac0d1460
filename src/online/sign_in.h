// Sign-in to the service's web account: the page's "login" message, the request on a worker
// thread, the result back on the UI thread, the remembered account and "logout".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "config/settings_store.h"

namespace duskmere {

// A call of the page's LauncherUI.<function>(<argument>), as the bridge makes it.
using PageCall = std::function<void(const std::string& function, const nlohmann::json& argument)>;

// Hands the result text to the UI thread (WM_APP_LOGIN_RESULT); false when it could not be
// posted.
using SignInResultPost = std::function<bool(std::string result)>;

inline constexpr std::int32_t kSignInTimeoutMs = 15000;
// The longest a player waits for a sign-in in all, however slowly its answer drips in.
inline constexpr std::int32_t kSignInDeadlineMs = 30000;
inline constexpr const char* kSignInUnreachableText =
    "Login service unreachable. Check your connection and try again.";
inline constexpr const char* kSignInRejectedText =
    "Sign-in failed. Check your username and password.";
inline constexpr const char* kSignInUnavailableText =
    "Login service unavailable right now. Try again later.";
inline constexpr const char* kSignInFailedText = "Sign-in failed.";
// The page knows this text and shows it in the player's language.
inline constexpr const char* kSignInTooManyText =
    "Too many sign-in attempts. Wait a few minutes, then try again.";

// Owned by the worker once started. The password lives only here and is overwritten when the
// job ends.
struct SignInJob {
  std::string host;  // the service's web host
  std::string username;
  std::string password;
  bool remember = false;
  SignInResultPost post;

  SignInJob() = default;
  SignInJob(const SignInJob&) = delete;
  SignInJob& operator=(const SignInJob&) = delete;
  ~SignInJob();
};

// The compact result object for the service's answer to `job`: `answered` is the transport's
// result, `status` and `answer` what came back.
std::string signInResultText(const SignInJob& job, bool answered, std::uint32_t status,
                             const std::string& answer);

// Worker thread: sends the request, posts the result, and ends the job.
void SignInWorker(std::unique_ptr<SignInJob> job);

// UI thread, page message "login": starts a detached worker unless the user name or the
// password is empty. Whether it started one.
bool onLoginMessage(const nlohmann::json& payload, const std::string& host, SignInResultPost post);

// UI thread, WM_APP_LOGIN_RESULT: tells the page and remembers or forgets the account.
void onSignInResult(const std::string& resultText, SettingsStore& settings,
                    const PageCall& callPage);

// UI thread, page message "logout": forgets the remembered account.
void onLogout(SettingsStore& settings);

// UI thread, boot: the remembered account, or null.
void pushStoredUser(const SettingsStore& settings, const PageCall& callPage);

}  // namespace duskmere
