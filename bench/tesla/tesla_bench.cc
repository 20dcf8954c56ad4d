// One owner-API request as a command makes it (a client built for it, GET /api/1/vehicles) to the
// simulator over HTTPS, N in a row: with the process's kept connections, and with a new
// connection (TCP, a full TLS handshake, the CA file read again) for each. Beside them, what a new
// connection to Tesla also cost before: parsing the system's CA bundle.
#include <openssl/x509_vfy.h>

#include <benchmark/benchmark.h>

#include <iostream>
#include <memory>

#include "harness.h"
#include "temp_dir.h"
#include "tesla/client.h"
#include "tesla/connections.h"
#include "tesla/curl_transport.h"

namespace {

void listOnce(benchmark::State& state, const tesla::Endpoints& endpoints,
              const tesla::Settings& settings) {
  tesla::AuthToken token;
  token.AccessToken = "owner-access";
  auto client = tesla::TeslaClient::fromToken(token, endpoints, settings);
  if (!client) {
    state.SkipWithError(client.error().message.c_str());
    return;
  }
  auto list = client->vehicles();
  if (!list) state.SkipWithError(list.error().message.c_str());
  benchmark::DoNotOptimize(list);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (auto init = tesla::globalInit(); !init) return 1;
  harness::TempDir dir("tesla-bench-");
  const harness::TeslaSim sim(SCENARIO, {"--tls-ca-out", dir.path + "/ca.pem"});
  tesla::Endpoints endpoints;
  endpoints.authBase = sim.url();
  endpoints.apiBase = sim.url();

  tesla::Settings kept;
  kept.apiCaFile = sim.caFile();
  kept.connections = std::make_shared<tesla::Connections>();
  tesla::Settings fresh;
  fresh.apiCaFile = sim.caFile();

  benchmark::RegisterBenchmark("https_request/kept_connection", [&](benchmark::State& state) {
    for (auto _ : state) listOnce(state, endpoints, kept);
  })->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("https_request/new_connection", [&](benchmark::State& state) {
    for (auto _ : state) listOnce(state, endpoints, fresh);
  })->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("system_ca_bundle_parse", [](benchmark::State& state) {
    for (auto _ : state) {
      X509_STORE* store = X509_STORE_new();
      benchmark::DoNotOptimize(X509_STORE_load_file(store, "/etc/ssl/certs/ca-certificates.crt"));
      X509_STORE_free(store);
    }
  })->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
