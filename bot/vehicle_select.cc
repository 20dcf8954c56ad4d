#include "bot/vehicle_select.h"

#include <string>

#include "base/text.h"
#include "base/words.h"
#include "bot/car_waking.h"
#include "bot/reply.h"
#include "bot/store.h"
#include "bot/word_match.h"

namespace bot {

namespace {

// Both functions below get a client from getTeslaClient, which has already told the user when it
// yields nothing, then fetch the vehicle list anew and report a failed fetch with this shared
// text.
constexpr const char* kListFailure = "There was an error listing vehicles.";

// The name the words after the trigger and the command's own words give, blanks kept between
// them; empty when there is none.
std::string typedCarName(const std::vector<std::string>& parts, std::size_t ownWords) {
  std::string name;
  for (std::size_t i = 1 + ownWords; i < parts.size(); ++i) {
    if (parts[i].empty()) continue;
    if (!name.empty()) name += ' ';
    name += parts[i];
  }
  return name;
}

// The account's cars as a refusal lists them: "Rocket (VIN 5YJ...), Comet (VIN ...)".
std::string carList(const std::vector<tesla::TeslaVehicle>& vehicles) {
  std::string out;
  for (const tesla::TeslaVehicle& v : vehicles) {
    if (!out.empty()) out += ", ";
    out += base::format(replyTexts().carInList, v.display_name, v.vin);
  }
  return out;
}

// What the member typed, as a refusal may repeat it: on one line, and not too long.
std::string shownName(std::string name) {
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  constexpr std::size_t kMost = 64;
  if (name.size() > kMost) name = base::cutUtf8(std::move(name), kMost) + "...";
  return name;
}

}  // namespace

std::optional<SelectedVehicle> getVehicle(const Context& ctx, const keybase::ChatMessage& m,
                                          std::size_t ownWords) {
  std::optional<tesla::TeslaClient> client = getTeslaClient(ctx, m);
  if (!client) return std::nullopt;
  const std::vector<std::string> parts = base::splitWords(m.Content.Text->Body);
  const WakeClock::TimePoint listedAt = listingTime(ctx);
  auto vehicles = client->vehicles();
  if (!vehicles) {
    reportFailure(ctx, m, kListFailure, vehicles.error());
    return std::nullopt;
  }
  if (vehicles->empty()) {
    if (clearReplies(ctx)) {
      answer(ctx, m, "Your Tesla account has no vehicles.", "refused: the account has no cars");
    } else {
      reply(ctx, m, "Your Tesla account has no vehicles.");
    }
    return std::nullopt;
  }
  const tesla::TeslaVehicle* choice = &vehicles->front();
  if (clearReplies(ctx)) {
    const std::string name = typedCarName(parts, ownWords);
    if (!name.empty()) {
      choice = nullptr;
      for (const tesla::TeslaVehicle& v : *vehicles) {
        if (equalIgnoringCase(name, v.display_name) || equalIgnoringCase(name, v.vin)) {
          choice = &v;
          break;
        }
      }
      if (choice == nullptr) {
        answer(ctx, m, base::format(replyTexts().unknownCar, shownName(name), carList(*vehicles)),
               "refused: no such car");
        return std::nullopt;
      }
    }
  } else if (parts.size() == 2) {
    // Every vehicle is tried, so the last one that matches wins.
    for (const tesla::TeslaVehicle& v : *vehicles) {
      if (parts[1] == v.vin || parts[1] == v.display_name) choice = &v;
    }
  }
  // Every command and report reaches its car through this client.
  wakeWhenAsleep(ctx, m, *client, listedAt);
  return SelectedVehicle{std::move(*client), *choice,
                         CarRef{choice->display_name, vehicles->size() > 1}};
}

void listVehicles(const Context& ctx, keybase::ChatMessage m) {
  std::optional<tesla::TeslaClient> client = getTeslaClient(ctx, m);
  if (!client) return;
  auto vehicles = client->vehicles();
  if (!vehicles) {
    reportFailure(ctx, m, kListFailure, vehicles.error());
    return;
  }
  std::string ret = "Detected vehicles for account: ```";
  for (const tesla::TeslaVehicle& v : *vehicles) {
    ret += base::format("VIN: %s\n", v.vin);
    ret += base::format("Name: %s\n\n", v.display_name);
  }
  ret += "```";
  replyText(ctx, m, ret);
  audit(ctx, m, nullptr, "done");
}

}  // namespace bot
