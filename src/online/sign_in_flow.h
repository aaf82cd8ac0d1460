// Sign-in as one object: the page's "login" starts the request on a worker, whose result comes
// back to the UI thread as WM_APP_LOGIN_RESULT and goes to the page and the settings.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "config/settings_store.h"
#include "online/sign_in.h"
#include "update/app_messages.h"

namespace duskmere {

// Hands `task` to the UI thread as message `message`; false when it could not be posted, and
// the task is then dropped unrun.
using UiPost = std::function<bool(AppMessage message, std::function<void()> task)>;

class SignInFlow {
 public:
  SignInFlow(SettingsStore& settings, std::string host, PageCall callPage, UiPost post);
  SignInFlow(const SignInFlow&) = delete;
  SignInFlow& operator=(const SignInFlow&) = delete;

  // UI thread: the page's "login".
  void login(const nlohmann::json& payload);

 private:
  SettingsStore& settings_;
  std::string host_;
  PageCall callPage_;
  UiPost post_;
};

}  // namespace duskmere
