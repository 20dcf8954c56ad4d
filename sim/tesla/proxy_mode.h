#pragma once
// The proxy mode: Tesla's Fleet API as a client sees it through Tesla's command-signing proxy
// (tesla-http-proxy), with Fleet's token host on the same address. On when the scenario has a
// "fleet_proxy" object.
#include "base/result.h"
#include "sim/tesla/exchange.h"
#include "sim/tesla/json.h"
#include "sim/tesla/sign_in.h"
#include "sim/tesla/world.h"

namespace sim {

// The scenario's "fleet_proxy" (absent: off).
base::Result<FleetProxy> parseFleetProxy(const Json& root);

// Answers what the proxy mode changes: everything under /api/1/ and POST /oauth2/v3/token, where
// the codes of `signIn`'s app sign-ins are exchanged. False for any other request, which then goes
// on as usual.
bool routeFleetProxy(Exchange& x, World& w, SignIn& signIn);

}  // namespace sim
