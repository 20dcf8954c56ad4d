#pragma once
// Tesla's side for in-process handler tests: the recording transport of the client's tests with
// canned answers per method and path, and the bearer tokens the fake service accepts.
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tesla/fake_transport.h"

namespace bottest {

using Json = nlohmann::json;

// A file of tests/fixtures/tesla (real sample replies).
std::string teslaFixture(const std::string& name);
Json teslaFixtureJson(const std::string& name);

class FakeTesla {
 public:
  // Answers, unless told otherwise: 401 (error_401.json) for a bearer token it does not know,
  // token_refresh.json to a renewal (whose access token it then knows), command_ok.json to
  // every vehicle command, and 404 to anything else.
  FakeTesla();
  FakeTesla(const FakeTesla&) = delete;
  FakeTesla& operator=(const FakeTesla&) = delete;
  // Back to the answers and tokens of a new fake; requests seen so far stay.
  void reset();

  // The answer to `method` on `path` (without the query); a failed Result is a transport failure.
  void answer(const std::string& method, const std::string& path,
              base::Result<tesla::HttpResponse> reply);
  void answer(const std::string& method, const std::string& path, int status, const Json& body);
  void accept(const std::string& accessToken) { tokens_.insert(accessToken); }
  // Runs `f` on the requesting thread before each answer to `method` on `path`; a test uses it
  // to act while a request is in flight.
  void during(const std::string& method, const std::string& path, std::function<void()> f);

  // A transport that records into this fake, for one client.
  std::unique_ptr<tesla::HttpTransport> transport() const;

  // The requests since the last take, each as "METHOD /path?query", the body after a blank
  // when there is one.
  std::vector<std::string> take();
  std::vector<tesla::HttpRequest> takeRaw();

 private:
  base::Result<tesla::HttpResponse> respond(const tesla::HttpRequest& request) const;

  std::shared_ptr<tesla::FakeLog> log_;
  std::map<std::string, base::Result<tesla::HttpResponse>> answers_;
  std::set<std::string> tokens_;
  std::map<std::string, std::function<void()>> during_;
};

// "https://owner.test/api/1/vehicles?x=1" → "/api/1/vehicles?x=1".
std::string pathOf(const std::string& url);

}  // namespace bottest
