#pragma once
// `keybase chat api-listen`: prints every message of the signed-in user's conversations as one
// notification line, in post order.
//
// Delivery differs from the real service in one way, on purpose: a single cursor in the state
// marks how far the messages have been delivered, advanced under the lock, so every message is
// printed exactly once by whichever listener claims it, and messages posted while no listener
// runs are printed when the next one starts. Tests and the demo thus never race the listener's
// start-up.
#include <string>
#include <vector>

#include "sim/keybase/home.h"

namespace sim {

// `args` are the words after "chat api-listen"; returns the exit status.
int runListen(const Home& home, const std::vector<std::string>& args);

}  // namespace sim
