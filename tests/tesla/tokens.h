#pragma once
// A token the client takes as it is for the next hour: no renewal before the first request.
#include <chrono>
#include <string>

#include "base/time_text.h"
#include "tesla/auth_token.h"

inline tesla::AuthToken tokenForAnHour(std::string access, std::string refresh) {
  tesla::AuthToken t;
  t.AccessToken = std::move(access);
  t.RefreshToken = std::move(refresh);
  t.Expiry = base::WallTime::now().plus(std::chrono::hours(1));
  return t;
}
