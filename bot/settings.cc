#include "bot/settings.h"

#include <cstdlib>

namespace bot {

Settings readSettings() {
  Settings s;
  if (const char* v = std::getenv("CORVANE_TESLA_AUTH_URL"); v && *v) s.tesla.authBase = v;
  if (const char* v = std::getenv("CORVANE_TESLA_API_URL"); v && *v) s.tesla.apiBase = v;
  return s;
}

}  // namespace bot
