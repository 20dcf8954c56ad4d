#include "sim/tesla/simulator.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <exception>
#include <thread>

#include "sim/tesla/control.h"
#include "sim/tesla/owner_api.h"
#include "sim/tesla/proxy_mode.h"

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

std::unique_ptr<httplib::Server> makeServer(const TlsIdentity* tls) {
  if (!tls) return std::make_unique<httplib::Server>();
  return std::make_unique<httplib::SSLServer>(tls->certificate.get(), tls->key.get());
}

int portOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  }
  return -1;
}

// Shuts the connection a request came on, so the client reads no byte of an answer. The server
// library does not hand its sockets to handlers, so the socket is found among the process's
// descriptors by the request's two ports.
void dropConnection(const httplib::Request& req) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;
    sockaddr_storage local{}, peer{};
    socklen_t localSize = sizeof local, peerSize = sizeof peer;
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) {
      continue;
    }
    if (portOf(local) == req.local_port && portOf(peer) == req.remote_port) {
      ::shutdown(static_cast<int>(fd), SHUT_RDWR);
      break;
    }
  }
  closedir(dir);
}

}  // namespace

Simulator::Simulator(World world, const TlsIdentity* tls)
    : world_(std::move(world)), scheme_(tls ? "https" : "http"), server_(makeServer(tls)) {
  configure(*server_, "", &listenSocket_);
  for (const RegionAddress& r : world_.regions) {
    auto region = std::make_unique<RegionServer>();
    region->name = r.name;
    region->server = makeServer(tls);
    configure(*region->server, r.name, &region->listenSocket);
    regionServers_.push_back(std::move(region));
  }
}

void Simulator::configure(httplib::Server& server, const std::string& region, int* listenSocket) {
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  // Small replies on a kept connection would otherwise wait for the client's delayed ACK (Nagle),
  // some 40 ms a request; Tesla's servers answer without such a stall.
  server.set_tcp_nodelay(true);
  // The library ends a connection after 5 requests; a client that keeps its connection (as
  // Tesla's servers allow) would pay a new handshake every few commands.
  server.set_keep_alive_max_count(1000);
  server.set_socket_options([listenSocket](socket_t sock) {
    httplib::default_socket_options(sock);
    *listenSocket = sock;
  });
  auto handler = [this, region](const httplib::Request& req, httplib::Response& res) {
    handle(req, res, region);
  };
  // One catch-all per method: routing is ours, so every request is recorded, unknown ones too.
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Patch(".*", handler);
  server.Delete(".*", handler);
  server.Options(".*", handler);
}

base::Result<> Simulator::openRequestsLog(const std::string& path) {
  std::lock_guard lock(mutex_);
  return recorder_.openLog(path);
}

namespace {

// Binds `server` and widens its backlog; returns the port.
base::Result<int> bindServer(httplib::Server& server, const int& listenSocket,
                             const std::string& host, int port) {
  if (port == 0) {
    port = server.bind_to_any_port(host);
    if (port <= 0) return base::fail("cannot bind to " + host);
  } else if (!server.bind_to_port(host, port)) {
    return base::fail("cannot bind to " + host + ":" + std::to_string(port));
  }
  // The library listens with a backlog of 5: a burst of clients connecting at once (a bot
  // answering hundreds of commands) would wait for SYN retries. Listening again widens it.
  if (listenSocket >= 0) ::listen(listenSocket, SOMAXCONN);
  return port;
}

std::string urlOf(const std::string& scheme, const std::string& host, int port) {
  const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return scheme + "://" + shown + ":" + std::to_string(port);
}

}  // namespace

base::Result<int> Simulator::bind(const std::string& host, int port) {
  auto bound = bindServer(*server_, listenSocket_, host, port);
  if (!bound) return bound;
  port_ = *bound;
  std::lock_guard lock(mutex_);
  world_.mainUrl = urlOf(scheme_, host, port_);
  for (std::size_t i = 0; i < regionServers_.size(); ++i) {
    RegionAddress& address = world_.regions[i];
    auto regional = bindServer(*regionServers_[i]->server, regionServers_[i]->listenSocket,
                               address.host, address.port);
    if (!regional) return base::fail("region " + address.name + ": " + regional.error().message);
    address.url = urlOf(scheme_, address.host, *regional);
  }
  return port_;
}

std::vector<std::pair<std::string, std::string>> Simulator::regionUrls() {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, std::string>> urls;
  urls.reserve(world_.regions.size());
  for (const RegionAddress& r : world_.regions) urls.emplace_back(r.name, r.url);
  return urls;
}

bool Simulator::run() {
  std::vector<std::thread> regional;
  regional.reserve(regionServers_.size());
  for (auto& region : regionServers_) {
    regional.emplace_back([&server = *region->server] { server.listen_after_bind(); });
  }
  const bool ok = server_->listen_after_bind();
  for (auto& region : regionServers_) region->server->stop();
  for (std::thread& t : regional) t.join();
  return ok;
}

void Simulator::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopCv_.notify_all();
  server_->stop();
  for (auto& region : regionServers_) region->server->stop();
}

void Simulator::pause(std::int64_t ms) {
  std::unique_lock lock(mutex_);
  stopCv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void Simulator::route(Exchange& x, const std::string& hostRegion) {
  const httplib::Request& req = x.req;
  std::string region;
  std::string_view rest;
  if (!hostRegion.empty()) {
    // A region's own address serves its sign-in at the default region's paths, and nothing else.
    constexpr std::string_view kBase = "/oauth2/v3/";
    if (std::string_view(req.path).starts_with(kBase)) {
      return signIn_.handle(x, world_, hostRegion, std::string_view(req.path).substr(kBase.size()));
    }
    return replyText(x, 404, "Not Found", "text/plain; charset=utf-8");
  }
  if (world_.fleetProxy.on && routeFleetProxy(x, world_, signIn_)) return;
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

void Simulator::handle(const httplib::Request& req, httplib::Response& res,
                       const std::string& region) {
  std::string rawQuery;
  if (auto q = req.target.find('?'); q != std::string::npos) rawQuery = req.target.substr(q + 1);
  std::string host = req.get_header_value("Host");
  if (host.empty()) host = "127.0.0.1:" + std::to_string(port_);
  Exchange x{req,           res,          rawQuery,        parseUrlEncoded(rawQuery),
             host,          Clock::now(), !region.empty(), scheme_,
             Json::object()};

  std::int64_t seq = 0;
  try {
    if (req.path.starts_with("/sim/")) {
      std::lock_guard lock(mutex_);
      handleControl(x, ControlTargets{world_, recorder_, faults_, signIn_},
                    std::string_view(req.path).substr(5));
      return;
    }
    if (rttMs_ > 0) {
      bool fresh = false;
      {
        std::lock_guard lock(mutex_);
        // A client's port stays its own while the connection lives (and for a while after).
        fresh = connections_.emplace(req.remote_addr, req.remote_port).second;
      }
      pause(fresh ? 3 * rttMs_ : rttMs_);
      x.now = Clock::now();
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
    if (fault && fault->drop) {
      dropConnection(req);
      std::lock_guard lock(mutex_);
      recorder_.finish(seq, 0);
      return;
    }
    std::lock_guard lock(mutex_);
    if (fault && fault->status) {
      res.status = *fault->status;
      for (const auto& [name, value] : fault->headers.items()) {
        res.set_header(name, value.get<std::string>());
      }
      res.set_content(fault->body, fault->contentType);
    } else {
      route(x, region);
    }
    recorder_.finish(seq, res.status, x.note);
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
