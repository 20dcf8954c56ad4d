#pragma once
// One request as the simulated services see it, and the ways they answer.
#include <httplib.h>

#include <string>

#include "base/json_text.h"
#include "sim/tesla/http_text.h"
#include "sim/tesla/json.h"
#include "sim/tesla/world.h"

namespace sim {

struct Exchange {
  const httplib::Request& req;
  httplib::Response& res;
  std::string rawQuery;  // as sent, without the '?'
  TextMap query;         // decoded
  std::string host;      // the Host header: how the client reached us
  TimePoint now;
  bool onRegionHost = false;    // reached a region's own listening address, not the main one
  std::string scheme = "http";  // "https" when the simulator serves TLS: for links it builds
  Json note = Json::object();   // keys the handler adds to the request's record
};

inline constexpr const char* kJsonType = "application/json; charset=utf-8";

inline void replyJson(Exchange& x, int status, const Json& body) {
  x.res.status = status;
  x.res.set_content(base::jsonText(body), kJsonType);
}

inline void replyText(Exchange& x, int status, const std::string& body, const char* type) {
  x.res.status = status;
  x.res.set_content(body, type);
}

// A request body as fields: a JSON object, or a form. Anything else gives a discarded value.
Json bodyFields(const httplib::Request& req);

}  // namespace sim
