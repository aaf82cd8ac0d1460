/*
 * Joins the sign-in steps in one object that routes the worker's result to the UI thread, where it
 * reaches the page and the settings.
 */
#include "online/sign_in_flow.h"

#include <utility>

namespace duskmere {

SignInFlow::SignInFlow(SettingsStore& settings, std::string host, PageCall callPage, UiPost post)
    : settings_(settings),
      host_(std::move(host)),
      callPage_(std::move(callPage)),
      post_(std::move(post)) {}

void SignInFlow::login(const nlohmann::json& payload) {
  // Both lambdas capture this, so the flow must outlive any worker it starts.
  onLoginMessage(payload, host_, [this](std::string result) {
    return post_(WM_APP_LOGIN_RESULT, [this, result = std::move(result)] {
      onSignInResult(result, settings_, callPage_);
    });
  });
}

}  // namespace duskmere
