#pragma once
// What a TeslaClient holds, for the client's own sources (client.cc, owner_api.cc). Internal to
// tesla.
#include <memory>
#include <string_view>

#include "tesla/client.h"
#include "tesla/internal/api_flavor.h"

namespace tesla {

// The client's side of every request; its flavor shapes them.
struct TeslaClient::State final : ApiSession {
  AuthToken token;
  Settings settings;
  std::unique_ptr<HttpTransport> transport;
  std::unique_ptr<ApiFlavor> flavor;
  CarRequestHook carRequests;

  base::Result<HttpResponse> send(HttpRequest request) override;
};

// Command and group names go into the path as they are, so only plain words pass.
[[nodiscard]] bool isPlainName(std::string_view name);

}  // namespace tesla
