#pragma once
// The charge report, and starting and stopping a charge.
#include <string>

#include "bot/context.h"
#include "keybase/chat_types.h"
#include "tesla/vehicle.h"

namespace bot {

// The charge report, sent exactly as assembled; apart from any I/O so it can be tested alone.
std::string chargeReport(const std::string& displayName, const tesla::ChargeState& cs);

void chargeStatus(const Context& ctx, keybase::ChatMessage m);
void startCharge(const Context& ctx, keybase::ChatMessage m);
void stopCharge(const Context& ctx, keybase::ChatMessage m);

}  // namespace bot
