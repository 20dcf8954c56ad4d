#pragma once
// The HTML pages of the sign-in service, with the form fields laid out as Tesla's are.
#include <string>

namespace sim {

struct LoginForm {
  std::string csrf;
  std::string transactionId;
  std::string identity;   // prefilled (login_hint, or what was typed before)
  bool rejected = false;  // show that the last credentials were not accepted
};

std::string loginPage(const LoginForm& form);

// `prefix` is the region's path prefix ("" or "/cn"), for the script's endpoint addresses.
std::string mfaPage(const std::string& csrf, const std::string& transactionId,
                    const std::string& prefix);

std::string errorPage(const std::string& title, const std::string& message);

}  // namespace sim
