/*
 * Plays Tesla's servers in memory. The transports it hands out share one log with it, and that
 * log's callback passes a request to respond: first the hook for its method and path, then the
 * bearer check for API paths, then the canned answers, then the defaults. take and takeRaw empty
 * the same log, so a request is reported once.
 */
#include "fake_tesla.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace bottest {

std::string teslaFixture(const std::string& name) {
  std::ifstream in(std::string(TESLA_FIXTURES_DIR) + "/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Json teslaFixtureJson(const std::string& name) {
  return Json::parse(teslaFixture(name));
}

std::string pathOf(const std::string& url) {
  std::size_t scheme = url.find("://");
  std::size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return slash == std::string::npos ? "/" : url.substr(slash);
}

namespace {

std::string withoutQuery(const std::string& path) {
  return path.substr(0, path.find('?'));
}

}  // namespace

FakeTesla::FakeTesla() : log_(std::make_shared<tesla::FakeLog>()) {
  // The callback keeps a bare pointer to this fake, so the fake must outlive the use of its
  // transports.
  log_->answer = [this](const tesla::HttpRequest& r) { return respond(r); };
  reset();
}

void FakeTesla::reset() {
  answers_.clear();
  during_.clear();
  tokens_.clear();
  const Json renewed = teslaFixtureJson("token_refresh.json");
  answer("POST", "/oauth2/v3/token", 200, renewed);
  // Accepted from the start, so the request that follows a renewal passes the bearer check.
  accept(renewed.at("access_token").get<std::string>());
}

void FakeTesla::answer(const std::string& method, const std::string& path,
                       base::Result<tesla::HttpResponse> reply) {
  answers_.insert_or_assign(method + " " + path, std::move(reply));
}

void FakeTesla::answer(const std::string& method, const std::string& path, int status,
                       const Json& body) {
  // A JSON string goes out as its bare text, without the quotes dump() would add, which lets a
  // test send a body that is not JSON.
  answer(method, path,
         tesla::reply(status, body.is_string() ? body.get<std::string>() : body.dump()));
}

void FakeTesla::during(const std::string& method, const std::string& path,
                       std::function<void()> f) {
  during_.insert_or_assign(method + " " + path, std::move(f));
}

std::unique_ptr<tesla::HttpTransport> FakeTesla::transport() const {
  return std::make_unique<tesla::FakeTransport>(log_);
}

base::Result<tesla::HttpResponse> FakeTesla::respond(const tesla::HttpRequest& request) const {
  const std::string path = withoutQuery(pathOf(request.url));
  // Runs before the token check, so a request about to get a 401 triggers it too.
  if (auto it = during_.find(request.method + " " + path); it != during_.end()) it->second();
  if (path.rfind("/api/", 0) == 0) {
    std::string bearer;
    for (const auto& [name, value] : request.headers) {
      if (name == "Authorization" && value.rfind("Bearer ", 0) == 0) bearer = value.substr(7);
    }
    if (!tokens_.contains(bearer)) {
      return tesla::reply(401, teslaFixture("error_401.json"), "Unauthorized");
    }
  }
  // Comes before the command default, so a test can make one command fail while the others still
  // succeed.
  if (auto it = answers_.find(request.method + " " + path); it != answers_.end()) {
    return it->second;
  }
  if (request.method == "POST" && path.find("/command/") != std::string::npos) {
    return tesla::reply(200, teslaFixture("command_ok.json"));
  }
  return tesla::reply(404, R"({"error":"not found"})", "Not Found");
}

std::vector<std::string> FakeTesla::take() {
  std::vector<std::string> out;
  for (const tesla::HttpRequest& r : takeRaw()) {
    std::string line = r.method + " " + pathOf(r.url);
    if (!r.body.empty()) line += " " + r.body;
    out.push_back(std::move(line));
  }
  return out;
}

std::vector<tesla::HttpRequest> FakeTesla::takeRaw() {
  std::lock_guard lock(log_->mu);
  return std::exchange(log_->requests, {});
}

}  // namespace bottest
