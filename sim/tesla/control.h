#pragma once
// The control interface under /sim/: what tests and the demo use to inspect and steer the fake.
#include <string_view>

#include "sim/tesla/exchange.h"
#include "sim/tesla/faults.h"
#include "sim/tesla/recorder.h"
#include "sim/tesla/sign_in.h"
#include "sim/tesla/world.h"

namespace sim {

struct ControlTargets {
  World& world;
  Recorder& recorder;
  FaultList& faults;
  const SignIn& signIn;
};

// `rest` follows "/sim/".
void handleControl(Exchange& x, ControlTargets t, std::string_view rest);

}  // namespace sim
