#include "sim/tesla/exchange.h"

namespace sim {

Json bodyFields(const httplib::Request& req) {
  if (req.body.empty()) return Json::object();
  std::string type = req.get_header_value("Content-Type");
  if (type.find("application/x-www-form-urlencoded") != std::string::npos) {
    Json fields = Json::object();
    for (const auto& [name, value] : parseUrlEncoded(req.body)) fields[name] = value;
    return fields;
  }
  Json parsed = Json::parse(req.body, nullptr, false);
  // Clients send `null` for a command without parameters; the service takes it as none.
  if (parsed.is_null()) return Json::object();
  if (parsed.is_discarded() || !parsed.is_object()) return Json(Json::value_t::discarded);
  return parsed;
}

}  // namespace sim
