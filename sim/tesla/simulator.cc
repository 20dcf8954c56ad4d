#include "sim/tesla/simulator.h"

#include <sys/socket.h>

#include <exception>

#include "sim/tesla/control.h"
#include "sim/tesla/owner_api.h"

namespace sim {

namespace {

// Enough workers that a delayed answer never holds up the requests that follow it.
constexpr std::size_t kWorkers = 32;

// "/cn/oauth2/v3/token" gives region "cn" and rest "token"; false when not a sign-in path.
bool signInPath(const std::string& path, std::string& region, std::string_view& rest) {
  constexpr std::string_view kBase = "/oauth2/v3/";
  std::string_view p = path;
  std::size_t start = 0;
  if (!p.starts_with(kBase)) {
    std::size_t slash = p.find('/', 1);
    if (slash == std::string_view::npos || slash < 2) return false;
    for (char c : p.substr(1, slash - 1)) {
      if (c < 'a' || c > 'z') return false;
    }
    if (!p.substr(slash).starts_with(kBase)) return false;
    region = std::string(p.substr(1, slash - 1));
    start = slash;
  }
  rest = p.substr(start + kBase.size());
  return true;
}

}  // namespace

Simulator::Simulator(World world) : world_(std::move(world)) {
  server_.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  // Small replies on a kept connection would otherwise wait for the client's delayed ACK (Nagle),
  // some 40 ms a request; Tesla's servers answer without such a stall.
  server_.set_tcp_nodelay(true);
  server_.set_socket_options([this](socket_t sock) {
    httplib::default_socket_options(sock);
    listenSocket_ = sock;
  });
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  // One catch-all per method: routing is ours, so every request is recorded, unknown ones too.
  server_.Get(".*", handler);
  server_.Post(".*", handler);
  server_.Put(".*", handler);
  server_.Patch(".*", handler);
  server_.Delete(".*", handler);
  server_.Options(".*", handler);
}

base::Result<> Simulator::openRequestsLog(const std::string& path) {
  std::lock_guard lock(mutex_);
  return recorder_.openLog(path);
}

base::Result<int> Simulator::bind(const std::string& host, int port) {
  if (port == 0) {
    port_ = server_.bind_to_any_port(host);
    if (port_ <= 0) return base::fail("cannot bind to " + host);
  } else {
    if (!server_.bind_to_port(host, port)) {
      return base::fail("cannot bind to " + host + ":" + std::to_string(port));
    }
    port_ = port;
  }
  // The library listens with a backlog of 5: a burst of clients connecting at once (a bot
  // answering hundreds of commands) would wait for SYN retries. Listening again widens it.
  if (listenSocket_ >= 0) ::listen(listenSocket_, SOMAXCONN);
  return port_;
}

bool Simulator::run() {
  return server_.listen_after_bind();
}

void Simulator::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopCv_.notify_all();
  server_.stop();
}

void Simulator::pause(std::int64_t ms) {
  std::unique_lock lock(mutex_);
  stopCv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void Simulator::route(Exchange& x) {
  const httplib::Request& req = x.req;
  std::string region;
  std::string_view rest;
  if (signInPath(req.path, region, rest)) {
    signIn_.handle(x, world_, region, rest);
  } else if (req.path.starts_with("/api/1/")) {
    handleOwnerApi(x, world_, std::string_view(req.path).substr(7));
  } else if (req.path == "/oauth/token" && req.method == "POST") {
    SignIn::legacyOwnerToken(x);
  } else {
    replyText(x, 404, "Not Found", "text/plain; charset=utf-8");
  }
}

void Simulator::handle(const httplib::Request& req, httplib::Response& res) {
  std::string rawQuery;
  if (auto q = req.target.find('?'); q != std::string::npos) rawQuery = req.target.substr(q + 1);
  std::string host = req.get_header_value("Host");
  if (host.empty()) host = "127.0.0.1:" + std::to_string(port_);
  Exchange x{req, res, rawQuery, parseUrlEncoded(rawQuery), host, Clock::now()};

  std::int64_t seq = 0;
  try {
    if (req.path.starts_with("/sim/")) {
      std::lock_guard lock(mutex_);
      handleControl(x, ControlTargets{world_, recorder_, faults_, signIn_},
                    std::string_view(req.path).substr(5));
      return;
    }
    std::optional<Fault> fault;
    {
      std::lock_guard lock(mutex_);
      seq = recorder_.begin(req, x.now);
      fault = faults_.take(req.method, req.path);
    }
    if (fault && fault->delayMs > 0) {
      pause(fault->delayMs);
      x.now = Clock::now();
    }
    std::lock_guard lock(mutex_);
    if (fault && fault->status) {
      res.status = *fault->status;
      for (const auto& [name, value] : fault->headers.items()) {
        res.set_header(name, value.get<std::string>());
      }
      res.set_content(fault->body, fault->contentType);
    } else {
      route(x);
    }
    recorder_.finish(seq, res.status);
    return;
  } catch (const std::exception& e) {
    // Nothing may escape a worker; the client sees a server error instead.
    res.status = 500;
    res.set_content(std::string("simulator error: ") + e.what(), "text/plain; charset=utf-8");
  }
  if (seq != 0) {
    std::lock_guard lock(mutex_);
    recorder_.finish(seq, res.status);
  }
}

}  // namespace sim
