#pragma once
// A recording HttpTransport: keeps every request and answers from a script.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "tesla/http_transport.h"

namespace tesla {

struct FakeLog {
  std::mutex mu;  // guards `requests` when several clients send at once
  std::vector<HttpRequest> requests;
  std::function<base::Result<HttpResponse>(const HttpRequest&)> answer;
};

class FakeTransport final : public HttpTransport {
 public:
  explicit FakeTransport(std::shared_ptr<FakeLog> log) : log_(std::move(log)) {}
  base::Result<HttpResponse> send(const HttpRequest& request) override {
    {
      std::lock_guard lock(log_->mu);
      log_->requests.push_back(request);
    }
    if (!log_->answer) return base::fail("no answer scripted");
    return log_->answer(request);
  }

 private:
  std::shared_ptr<FakeLog> log_;
};

inline HttpResponse reply(int status, std::string body, std::string reason = "") {
  HttpResponse r;
  r.status = status;
  r.reason = std::move(reason);
  r.body = std::move(body);
  return r;
}

}  // namespace tesla
