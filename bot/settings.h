#pragma once
#include "tesla/settings.h"

namespace bot {

// Where Tesla's services are: Tesla's own hosts unless the environment names others (the China
// region, or a local simulator).
struct Settings {
  tesla::Endpoints tesla;
};

// Reads CORVANE_TESLA_AUTH_URL and CORVANE_TESLA_API_URL.
Settings readSettings();

}  // namespace bot
