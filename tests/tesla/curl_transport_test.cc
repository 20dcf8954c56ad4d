// The libcurl transport against an in-process HTTP server on loopback.
#include "tesla/curl_transport.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "fixtures.h"
#include "sim/tesla/tls.h"
#include "temp_dir.h"
#include "tesla/client.h"
#include "tesla/connections.h"
#include "tesla/internal/owner_api.h"

namespace tesla {
namespace {

using namespace std::chrono_literals;

// Runs an HTTP server on a thread of its own. Routes are added through http() first, then start()
// binds and waits until it listens; stop() ends it and may be called more than once.
class LoopbackServer {
 public:
  LoopbackServer() = default;
  ~LoopbackServer() { stop(); }

  httplib::Server& http() { return server_; }

  // Binding comes before the thread so that port_ is set by the time base() is used. The loop then
  // waits up to 500 times 10 ms, five seconds in all, since a request sent before the server runs
  // could fail.
  void start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(server_.is_running());
  }
  // Hung handlers are released first: the server waits for its workers when it ends, so the join
  // could otherwise last as long as the hang. After the join the thread is no longer joinable,
  // which makes a second call harmless.
  void stop() {
    release();
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // A handler that hangs until the test ends (or ten seconds pass).
  void hang() {
    // The wait checks done_ as well as the signal, so a release that came before the handler got
    // here is not missed and a spurious wake-up does not end the hang.
    std::unique_lock lock(mutex_);
    released_.wait_for(lock, 10s, [this] { return done_; });
  }
  // done_ is set under the mutex so that a handler between its check and its wait cannot miss the
  // signal. It is not set back, so after a release hang() returns at once.
  void release() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    released_.notify_all();
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable released_;
  bool done_ = false;
};

// Sends requests from real transports to the routes below. The handlers run on the server's
// threads and note what arrived; a test reads those notes after its request has returned, holding
// seen_.
class CurlTransportTest : public testing::Test {
 protected:
  // The routes are registered before the server starts, which is the last step here.
  void SetUp() override {
    auto& http = server_.http();
    http.Get("/api/1/vehicles", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(seen_);
      headers_ = req.headers;
      listings_.push_back(
          {req.get_header_value("Authorization"), req.get_header_value("Cookie"), req.remote_port});
      // A cookie that no later request, of this client or another, may carry back.
      res.set_header("Set-Cookie", "session=" + req.get_header_value("Authorization").substr(7));
      res.set_content(fixture("vehicles_cassette.json"), "application/json");
    });
    // The pattern's first group is the car's id and its second the command's name. The name picks
    // the behaviour: a 408, a hang, or a plain success.
    http.Post(R"(/api/1/vehicles/(\d+)/command/(\w+))",
              [this](const httplib::Request& req, httplib::Response& res) {
                // Held until the handler returns, and so for the whole hang of flash_lights. A
                // test that sends that command must not take seen_ while the handler is hanging.
                std::lock_guard lock(seen_);
                path_ = req.path;
                body_ = req.body;
                // The server decodes the query, so this is the password as the far end sees it.
                // The path noted above has no query in it.
                password_ = req.get_param_value("password");
                contentType_ = req.get_header_value("Content-Type");
                if (req.matches[2] == "honk_horn") {
                  res.status = 408;
                  res.set_content(fixture("error_408.json"), "application/json");
                } else if (req.matches[2] == "flash_lights") {
                  server_.hang();
                } else {
                  res.set_content(fixture("command_ok.json"), "application/json");
                }
              });
    // No route serves the target, so a transport that followed the redirect would come back with a
    // 404 in place of the 302.
    http.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/elsewhere");
      res.set_content("Found.", "text/plain");
    });
    http.Get("/set", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "tesla-auth.sid=s-abc; Path=/; HttpOnly");
    });
    // Sends the Cookie header back as the body; an empty body means that no cookie came.
    http.Get("/check", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
    http.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(4096, 'x'), "text/plain");
    });
    server_.start();
  }
  // Handlers write the fields below; their threads must be gone before the fields are.
  void TearDown() override { server_.stop(); }

  // No transport is passed, so the client makes the libcurl one itself. The token has no expiry
  // and is used without a renewal, for which this server has no route.
  TeslaClient client(Settings settings = {}) {
    AuthToken token{.AccessToken = "access-secret", .TokenType = "Bearer"};
    auto c = TeslaClient::fromToken(token, {.authBase = server_.base(), .apiBase = server_.base()},
                                    std::move(settings));
    EXPECT_TRUE(c.has_value()) << c.error().message;
    return std::move(*c);
  }

  std::unique_ptr<HttpTransport> transport(CurlOptions options = {}) {
    auto t = makeCurlTransport(options);
    EXPECT_TRUE(t.has_value());
    return std::move(*t);
  }

  // Like client(), but with the access token chosen by the caller, so that requests from different
  // clients can be told apart at the server.
  TeslaClient clientWith(const std::string& access, Settings settings) {
    auto c = TeslaClient::fromToken(AuthToken{.AccessToken = access, .TokenType = "Bearer"},
                                    {.authBase = server_.base(), .apiBase = server_.base()},
                                    std::move(settings));
    EXPECT_TRUE(c.has_value()) << c.error().message;
    return std::move(*c);
  }

  struct Listing {
    std::string authorization, cookie;
    int port = 0;  // the client's end of the connection it came on
  };

  LoopbackServer server_;
  // Guards the fields below it, which the server's threads write and the test's thread reads.
  std::mutex seen_;
  std::vector<Listing> listings_;
  httplib::Headers headers_;
  std::string path_, body_, password_, contentType_;
};

// Checks the headers as they arrive over a socket, and an id that a double could not hold exactly.
TEST_F(CurlTransportTest, SendsTheOwnerApiHeadersAndReadsSixtyFourBitIds) {
  auto list = client().vehicles();
  ASSERT_TRUE(list.has_value()) << list.error().message;
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].id, 1514029006966957156u);
  std::lock_guard lock(seen_);
  // Gives an empty string for a header that did not arrive, so a missing one fails the comparison
  // rather than dereferencing the end iterator.
  const auto header = [&](const char* name) {
    const auto it = headers_.find(name);
    return it == headers_.end() ? std::string() : it->second;
  };
  EXPECT_EQ(header("Authorization"), "Bearer access-secret");
  EXPECT_EQ(header("Accept"), "application/json");
  EXPECT_EQ(header("Content-Type"), "application/json");
  EXPECT_EQ(header("User-Agent"), "Corvane/" + std::string(kVersion));
}

TEST_F(CurlTransportTest, APasswordWithQuerySpecialsArrivesUnchanged) {
  auto c = client();
  const std::string password = "p&ss #%+ w=rd?";
  // The largest 64-bit unsigned id. Held in a signed number it would turn into -1 and show in the
  // path below.
  ASSERT_TRUE(c.remoteStartDrive(TeslaVehicle{.id = 18446744073709551615u}, password));
  std::lock_guard lock(seen_);
  EXPECT_EQ(password_, password);
  EXPECT_EQ(path_, "/api/1/vehicles/18446744073709551615/command/remote_start_drive");
  EXPECT_EQ(body_, "");
  // The body is empty, yet the type must still be JSON; left to itself, libcurl labels a POST as
  // form data.
  EXPECT_EQ(contentType_, "application/json");
}

TEST_F(CurlTransportTest, PostsTheJsonBody) {
  ASSERT_TRUE(client().openTrunk(TeslaVehicle{.id = 7}, "front"));
  std::lock_guard lock(seen_);
  EXPECT_EQ(body_, R"({"which_trunk":"front"})");
}

// The honk_horn route always answers 408, which gives this test its status without further setup.
TEST_F(CurlTransportTest, StatusCarriesTheReasonPhrase) {
  auto done = client().honkHorn(TeslaVehicle{.id = 7});
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().message,
            "408 Request Timeout: the car is asleep or offline (the bot does not wake it)");
}

TEST_F(CurlTransportTest, AHungRequestFailsAndMasksThePassword) {
  Settings quick;
  // Far below the ten seconds the flash_lights handler can hang, so it is the client that gives up
  // first.
  quick.requestTimeout = 300ms;
  auto c = client(quick);
  const auto started = std::chrono::steady_clock::now();
  // The public methods put a password only on the remote start, which does not hang here, so the
  // command is sent by name with a password in its query.
  auto done = OwnerApi::command(c, TeslaVehicle{.id = 7}, "flash_lights", nullptr,
                                {{"password", "hunter2&x"}});
  ASSERT_FALSE(done.has_value());
  // Eight seconds leaves room for a slow machine and is still under the handler's ten, so passing
  // means that the timeout ended the request.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
  const std::string& text = done.error().message;
  EXPECT_NE(text.find("password=*****"), std::string::npos) << text;
  // Only the "&" of the password is changed by URL encoding, so searching for the part before it
  // finds the raw and the encoded form alike.
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
}

TEST_F(CurlTransportTest, NeverFollowsRedirects) {
  auto t = transport();
  auto r = t->send({.method = "GET", .url = server_.base() + "/redirect"});
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(statusText(*r), "302 Found");
  // The server wrote "Location"; finding it in lower case shows that header names are looked up
  // without regard to case.
  EXPECT_EQ(r->header("location"), "/elsewhere");
  EXPECT_EQ(r->body, "Found.");
}

// Three transports take turns: one that keeps cookies gets its own back, a second that keeps them
// starts with none, and one that was not asked to keep any returns none even after being given
// one.
TEST_F(CurlTransportTest, KeepsCookiesOnlyWhenAskedAndOnlyWithinOneTransport) {
  auto withCookies = transport({.keepCookies = true});
  ASSERT_TRUE(withCookies->send({.url = server_.base() + "/set"}));
  auto echoed = withCookies->send({.url = server_.base() + "/check"});
  ASSERT_TRUE(echoed.has_value());
  EXPECT_EQ(echoed->body, "tesla-auth.sid=s-abc");

  auto other = transport({.keepCookies = true});
  auto fresh = other->send({.url = server_.base() + "/check"});
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->body, "");

  auto without = transport();
  ASSERT_TRUE(without->send({.url = server_.base() + "/set"}));
  auto none = without->send({.url = server_.base() + "/check"});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->body, "");
}

TEST_F(CurlTransportTest, TransportFailuresAreErrors) {
  // The page is 4096 bytes long, well over this limit. Too long a reply is an error and not a
  // shortened body.
  auto small = transport({.maxBodyBytes = 100});
  auto big = small->send({.url = server_.base() + "/big"});
  ASSERT_FALSE(big.has_value());
  EXPECT_NE(big.error().message.find(": the reply is over 100 bytes"), std::string::npos)
      << big.error().message;

  auto t = transport();
  // Anything that could end a header line, or a name that could end early, is refused before
  // anything is sent.
  const std::pair<std::string, std::string> smuggled[] = {
      {"Authorization", "Bearer x\r\nX-Evil: 1"},
      {"Authorization", "Bearer x\nX-Evil: 1"},
      {"Authorization", "Bearer x\rX-Evil: 1"},
      {"X-Evil: 1\r\nAuthorization", "Bearer x"},
      {"X-Evil\n", "1"},
      {"X-Evil: 1", "x"},
  };
  for (const auto& [name, value] : smuggled) {
    SCOPED_TRACE(name + " / " + value);
    auto injected = t->send({.url = server_.base() + "/check", .headers = {{name, value}}});
    ASSERT_FALSE(injected.has_value());
    // The message repeats the header's name but not its value, which may be a token.
    EXPECT_EQ(injected.error().message, "refusing a header with a line break: " + name);
  }
  // The same transport then sends an ordinary header, so the refusals above came from the header's
  // content and left the transport usable.
  EXPECT_TRUE(
      t->send({.url = server_.base() + "/check", .headers = {{"Authorization", "Bearer x"}}}));

  // Remembers the address, then stops the server so that nothing listens there. TearDown stops it
  // again, to no effect.
  const std::string closed = server_.base();
  server_.stop();
  auto refused = t->send({.url = closed + "/check?code=secret-code"});
  ASSERT_FALSE(refused.has_value());
  // The value of "code" is masked in the error, while the rest of the URL stays readable.
  EXPECT_NE(refused.error().message.find("GET " + closed + "/check?code=*****"), std::string::npos)
      << refused.error().message;
}

// Each command builds its own client with its own token; the connection stays open for the next.
TEST_F(CurlTransportTest, ClientsShareAKeptConnectionButNeverATokenOrACookie) {
  Settings shared;
  // This object holds the open connections, so they outlast the clients that used them. Each
  // client gets a copy of the settings with the same pointer.
  shared.connections = std::make_shared<Connections>();
  {
    // The block ends the client before the next one is built, so a connection that is used again
    // cannot belong to a live client.
    auto alice = clientWith("alice-secret", shared);
    ASSERT_TRUE(alice.vehicles());
  }
  {
    auto bob = clientWith("bob-secret", shared);
    ASSERT_TRUE(bob.vehicles());
  }
  // A third client, under the first one's name and sending twice, covers reuse between clients and
  // within one.
  auto alice = clientWith("alice-secret", shared);
  ASSERT_TRUE(alice.vehicles());
  ASSERT_TRUE(alice.vehicles());

  std::lock_guard lock(seen_);
  ASSERT_EQ(listings_.size(), 4u);
  const std::vector<std::string> expected = {"Bearer alice-secret", "Bearer bob-secret",
                                             "Bearer alice-secret", "Bearer alice-secret"};
  for (std::size_t i = 0; i < listings_.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(listings_[i].authorization, expected[i]);
    // The server set a cookie on every listing, so an empty value in all four shows that none was
    // kept along with the connection.
    EXPECT_EQ(listings_[i].cookie, "");
    // The port at the client's end identifies the connection: four equal ports mean that a single
    // one served them all.
    EXPECT_EQ(listings_[i].port, listings_[0].port) << "a new connection";
  }
}

// The counterpart of the test above: with no Connections in the settings, the second client
// arrives from another port.
TEST_F(CurlTransportTest, WithoutSharedConnectionsEachClientOpensItsOwn) {
  ASSERT_TRUE(clientWith("alice-secret", {}).vehicles());
  ASSERT_TRUE(clientWith("bob-secret", {}).vehicles());
  std::lock_guard lock(seen_);
  ASSERT_EQ(listings_.size(), 2u);
  EXPECT_NE(listings_[0].port, listings_[1].port);
  EXPECT_EQ(listings_[1].authorization, "Bearer bob-secret");
}

// An HTTPS server on loopback with a certificate made for 127.0.0.1 and localhost, written as a
// CA file; `maxVersion` caps the TLS versions it speaks.
class TlsServer {
 public:
  // Throws when no identity can be made, as a constructor cannot use the ASSERT macros. The
  // identity is stored before the server is built because the callback that sets up the TLS
  // context reads it from there.
  explicit TlsServer(int maxVersion = TLS1_3_VERSION) {
    auto made = sim::makeTlsIdentity({"127.0.0.1", "localhost"});
    if (!made) throw std::runtime_error(made.error().message);
    identity_ = std::move(*made);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a client is pointed at it.
    std::ofstream(caFile()) << identity_.certificatePem();
    // Any step that does not return 1 makes the setup fail. The version cap is what lets a test
    // have a server that cannot speak TLS 1.3.
    server_ = std::make_unique<httplib::SSLServer>([this, maxVersion](SSL_CTX& ctx) {
      return SSL_CTX_use_certificate(&ctx, identity_.certificate.get()) == 1 &&
             SSL_CTX_use_PrivateKey(&ctx, identity_.key.get()) == 1 &&
             SSL_CTX_set_max_proto_version(&ctx, maxVersion) == 1;
    });
    server_->Get("/api/1/vehicles", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(fixture("vehicles_cassette.json"), "application/json");
    });
    // A renewal would succeed here if the connection were accepted, so one that fails must have
    // failed before its request was answered.
    server_->Post("/oauth2/v3/token", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(fixture("token_refresh.json"), "application/json");
    });
    // Kept connections would hold the server's stop for its keep-alive time.
    server_->set_keep_alive_timeout(1);
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    for (int i = 0; i < 500 && !server_->is_running(); ++i) {
      std::this_thread::sleep_for(10ms);
    }
  }
  // Stopping makes listen_after_bind return, which lets the join finish; the members the handlers
  // use are destroyed after that.
  ~TlsServer() {
    server_->stop();
    thread_.join();
  }
  // The certificate covers both names, so a refusal under either one is about trust and not about
  // a wrong host name.
  std::string url(const std::string& host = "127.0.0.1") const {
    return "https://" + host + ":" + std::to_string(port_);
  }
  std::string caFile() const { return dir_.path + "/ca.pem"; }
  int port() const { return port_; }

 private:
  // The folder with the CA file lasts as long as the server and is removed with it.
  harness::TempDir dir_{"tls-server-"};
  sim::TlsIdentity identity_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
};

// Gives the two bases different names for one server, so that they are separate origins. A failure
// to build the client comes back in the same form as a failed request, and the default token has
// no expiry, so no renewal comes first.
base::Result<std::vector<TeslaVehicle>> listOver(const TlsServer& server, Settings settings,
                                                 AuthToken token = {.AccessToken = "access"}) {
  auto client = TeslaClient::fromToken(
      token, {.authBase = server.url("localhost"), .apiBase = server.url()}, std::move(settings));
  if (!client) return std::unexpected(client.error());
  return client->vehicles();
}

TEST(CurlTransportTls, TheApiCaFileIsTrustedForTheApiBaseOnly) {
  TlsServer server;
  // Both ways of connecting are tried, as a kept connection must follow the same trust rules as a
  // handle used by one client.
  for (const bool pooled : {false, true}) {
    SCOPED_TRACE(pooled ? "kept connections" : "a handle of its own");
    Settings settings;
    if (pooled) settings.connections = std::make_shared<Connections>();

    // Run before the CA file is set, to show that the later success is due to that file.
    auto refused = listOver(server, settings);
    ASSERT_FALSE(refused.has_value()) << "a certificate no CA vouches for was accepted";
    EXPECT_NE(refused.error().message.find("certificate"), std::string::npos)
        << refused.error().message;

    settings.apiCaFile = server.caFile();
    auto listed = listOver(server, settings);
    ASSERT_TRUE(listed.has_value()) << listed.error().message;
    EXPECT_EQ(listed->size(), 1u);

    // The sign-in host (here the same server by another name) keeps the system's certificates:
    // renewing the expired token there fails, before any request to the API.
    const AuthToken expired{.AccessToken = "old",
                            .RefreshToken = "refresh",
                            .Expiry = base::WallTime::now().plus(-std::chrono::hours(1))};
    auto renewal = listOver(server, settings, expired);
    ASSERT_FALSE(renewal.has_value());
    // This word places the failure in the renewal; the next check says that the certificate was
    // its cause.
    EXPECT_NE(renewal.error().message.find("renewing"), std::string::npos)
        << renewal.error().message;
    EXPECT_NE(renewal.error().message.find("certificate"), std::string::npos)
        << renewal.error().message;
  }
}

// The API's CA file goes with the origin of a request's URL, not its text: an origin spelt
// otherwise is still the API's, and a URL that only begins with the API's text (its host being
// another, behind a user name) is not.
TEST(CurlTransportTls, TheApiCaFileGoesWithTheOriginNotTheText) {
  TlsServer server;
  const std::string port = std::to_string(server.port());
  // NoSuchPage still means that the connection was trusted: a 404 can arrive only after the TLS
  // handshake.
  enum class Outcome { Listed, NoSuchPage, Refused };
  // In the fourth URL the text before the "@" is a user name and password, so the host is
  // localhost although the URL begins with the API's own text. The second has a query straight
  // after the port and the third an upper-case scheme; both still have the API's origin.
  const std::pair<std::string, Outcome> cases[] = {
      {server.url() + "/api/1/vehicles", Outcome::Listed},
      {server.url() + "?list", Outcome::NoSuchPage},
      {"HTTPS://127.0.0.1:" + port + "/api/1/vehicles", Outcome::Listed},
      {server.url() + "@localhost:" + port + "/api/1/vehicles", Outcome::Refused},
      {server.url("localhost") + "/api/1/vehicles", Outcome::Refused},
  };
  for (const bool pooled : {false, true}) {
    SCOPED_TRACE(pooled ? "kept connections" : "a handle of its own");
    CurlOptions options{.caFile = server.caFile(), .caFileOrigin = server.url()};
    if (pooled) options.connections = std::make_shared<Connections>();
    auto transport = makeCurlTransport(options);
    ASSERT_TRUE(transport.has_value()) << transport.error().message;
    for (const auto& [url, outcome] : cases) {
      SCOPED_TRACE(url);
      auto reply = (*transport)->send({.url = url});
      if (outcome == Outcome::Refused) {
        ASSERT_FALSE(reply.has_value()) << "sent trusting the API's CA file";
        EXPECT_NE(reply.error().message.find("certificate"), std::string::npos)
            << reply.error().message;
        continue;
      }
      ASSERT_TRUE(reply.has_value()) << reply.error().message;
      // Status 200 is expected for a listing and 404 for the page that does not exist.
      EXPECT_EQ(reply->status, outcome == Outcome::Listed ? 200 : 404);
    }
  }
}

TEST(CurlTransportTls, TlsOnePointThreeUnlessLowered) {
  // Speaks TLS 1.2 at most. Its CA file is given to the client below, so trust is not what stands
  // in the way.
  TlsServer old(TLS1_2_VERSION);
  Settings settings;
  settings.apiCaFile = old.caFile();
  settings.connections = std::make_shared<Connections>();
  EXPECT_FALSE(listOver(old, settings).has_value()) << "spoke TLS 1.2 by default";
  // Lowering the minimum is the one change from the failed attempt above, with the same server and
  // the same shared connections.
  settings.tlsMinimum = TlsVersion::v1_2;
  auto listed = listOver(old, settings);
  EXPECT_TRUE(listed.has_value()) << listed.error().message;

  TlsServer current;
  settings.apiCaFile = current.caFile();
  // Back to the stricter minimum, against a server that can meet it, to show that TLS 1.3 itself
  // works.
  settings.tlsMinimum = TlsVersion::v1_3;
  auto modern = listOver(current, settings);
  EXPECT_TRUE(modern.has_value()) << modern.error().message;
}

}  // namespace
}  // namespace tesla
