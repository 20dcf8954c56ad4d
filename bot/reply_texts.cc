#include "bot/reply_texts.h"

#include "base/format.h"
#include "base/text.h"

namespace bot {

namespace {

// No text may begin with "!" or a trigger word: the bot reads its own messages too.
constexpr ReplyTexts kTexts = {
    .carAsleep = "%s is asleep, and I did not wake it. Wake it in the Tesla app, then try again.",
    .carAsleepNotWoken = "%s is asleep and did not wake up in time. Try again in a minute.",
    .signedOnly =
        "%s takes only signed commands, which the bot cannot send as it is set up. Ask "
        "the person who runs the bot to set up Tesla's signing proxy (the Fleet API).",
    .rateLimited = "Tesla is limiting this account's requests just now. Try again %s.",
    .accountPaused =
        "Tesla has paused this account's requests for going over its limits. Try "
        "again %s.",
    .retryAfterSeconds = "in %s seconds",
    .retryAfterMinutes = "in about %s minutes",
    .retryAfterHours = "in about %s hours",
    .retryAfterDate = "after %s",
    .retryLater = "in a few minutes",
    .linkRefused =
        "Tesla no longer accepts this team's link to the account. Link it again: send "
        "!auth token REFRESH_TOKEN as an exploding message, or ask the person who "
        "runs the bot to run: corvane link %s",
    .tokenRefused =
        "Tesla refused that token: it may be used up or revoked. Get a new refresh "
        "token and send !auth token REFRESH_TOKEN, or ask the person who runs the bot "
        "to run: corvane link %s",
    .notCharging = "%s is not charging, so there was nothing to stop.",
    .alreadyCharging = "%s is charging already.",
    .chargeComplete = "%s is fully charged already.",
    .unplugged = "%s is not plugged in. Plug it in, then try again.",
    .carRefused = "%s did not do it; Tesla's reason: %s.",
    .unreachable = "I could not reach Tesla just now. Try again in a few minutes.",
    .tokenUnreadable = "There was an error reading this team's Tesla token from the store.",
    .aboutCar = "%s: %s",

    .honked = "I've honked %s horn!",
    .flashed = "I've flashed %s lights!",
    .locked = "I've locked %s.",
    .unlocked = "I've unlocked %s.",
    .trunkOpened = "I've opened %s %s trunk.",
    .chargeStarted = "I've started charging %s.",
    .chargeStopped = "I've stopped charging %s.",
    .started = "I've started %s: drive off within two minutes.",
    .startEnabled =
        "Remote start is on: !start starts the car. The password stays in this "
        "team's store until !disablestart.",
    .startDisabled = "Remote start is off, and the password is no longer stored.",
    .resetDone = "This team's Tesla link and remote-start password are gone.",
    .resetCancelled = " The delayed commands that were waiting (%v) are cancelled too.",
    .climateOn = "%s climate is on, set to %.1f°%s; it is %.1f°%s inside.",
    .climateOff = "%s climate is off; it is set to %.1f°%s, and %.1f°%s inside.",

    .notLinked =
        "This team has no Tesla account linked yet. Send !auth token REFRESH_TOKEN as "
        "an exploding message, or ask the person who runs the bot to run: corvane link "
        "%s",
    .unknownCar = "This account has no car called \"%s\", so I sent nothing. Its cars: %s.",
    .carInList = "%s (VIN %s)",
    .whichTrunk = "Say which trunk: !trunk front or !trunk rear.",
    .notAtHomeCharger =
        "%s is not plugged in to a home or destination charger (L1/L2), so I "
        "sent nothing.",
    .startNotEnabled =
        "Remote start is off for this team. Turn it on with !enablestart accept "
        "PASSWORD, sent as an exploding message.",
    .enableUsage =
        "To turn remote start on, send !enablestart accept PASSWORD as an exploding "
        "message: the bot then keeps the Tesla password in this team's store.",
    .climateUsage = "Say !climate on, !climate off, or a temperature such as !climate 70.",
    .climateUnit =
        "Give the temperature as a plain number in the unit the car's display shows, "
        "such as !climate 70 (°F) or !climate 21 (°C).",
    .climateRange = "That is outside the car's range: give %v to %v (°%s, as its display shows).",
    .unknownCommand = "I don't know that command%s. Send !help for the list.",
    .didYouMean = " (did you mean !%s?)",
    .badDuration =
        "I can't read that delay. Write a number and a unit, such as 45s, 10m or "
        "1h30m: !in 10m startcharge.",
    .negativeDelay = "A delay cannot be negative. Write it like 10m: !in 10m startcharge.",
    .nothingToDelay = "Say what to run after the delay, such as !in 10m startcharge.",
    .notACommandLater =
        "After the delay comes no command I know%s, so I scheduled nothing. "
        "Send !help for the list.",

    .confirmation = "I will run %s at %s (delayed command #%v; !cancel %v cancels it).",
    .delayedPrefix = "Delayed command #%v (%s): ",
    .noneWaiting = "No delayed commands are waiting in this team.",
    .waitingHead = "Delayed commands waiting in this team:",
    .waitingLine = "\n#%v %s, at %s, from %s",
    .cancelled = "Cancelled delayed command #%v (%s).",
    .notWaiting = "No delayed command #%s is waiting in this team: !pending lists them.",
    .cancelUsage = "Say which delayed command to cancel, such as !cancel 2: !pending lists them.",

    .alreadyLinked =
        "This team is already linked to a Tesla account (send !reset first to link "
        "another one).",
    .authUsage =
        "Send !auth token REFRESH_TOKEN, or !auth EMAIL PASSWORD for an account without "
        "two-step sign-in, best as an exploding message.",
    .allSet = "You're all set! This team is linked to the Tesla account: !list shows its cars.",
    .deletedSecret = " I deleted your message, as it held a %s.",
    .couldNotDelete =
        " I could not delete your message: please delete it yourself, as it holds "
        "a %s.",
    .deletedNearMiss = " I deleted your message, as it may hold a password.",
    .couldNotDeleteNearMiss =
        " I could not delete your message: please delete it yourself if "
        "it holds a password.",

    .helpHead = "Commands:",
    .helpLine = "\n!%s%s%s: %s",
    .helpAlso = " (also %s)",

    .delaysTooDeep =
        "A delayed command may hold at most %v delays, one inside another, so I "
        "scheduled nothing.",
    .teamFull = "This team has %v delayed commands waiting already, so I scheduled nothing.",
    .teamFullClear =
        "This team has %v delayed commands waiting already, so I scheduled nothing. "
        "!pending lists them and !cancel N cancels one.",
    .allFull = "Too many delayed commands are waiting, so I scheduled nothing. Try again later.",
    .tooManyValues = "One message may set the climate at most %v times, so I sent nothing.",
};

// When Tesla says to try again (a Retry-After: seconds or an HTTP date), as the end of a sentence.
std::string retryWhen(const std::string& detail) {
  const ReplyTexts& t = kTexts;
  if (base::allDigits(detail) && detail.size() <= 12) {
    const long long seconds = std::stoll(detail);
    if (seconds < 120) return base::format(t.retryAfterSeconds, detail);
    if (seconds < 2LL * 3600) {
      return base::format(t.retryAfterMinutes, std::to_string((seconds + 59) / 60));
    }
    return base::format(t.retryAfterHours, std::to_string((seconds + 3599) / 3600));
  }
  if (!detail.empty() && detail.size() <= 40) return base::format(t.retryAfterDate, detail);
  return std::string(t.retryLater);
}

// Tesla's reason as a reply may repeat it: a code word such as "cabin_overheat", else nothing
// of what Tesla sent.
std::string plainReason(const std::string& detail) {
  bool plain = !detail.empty() && detail.size() <= 40;
  for (const char c : detail) {
    plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-' || c == ' ');
  }
  return plain ? detail : "not given";
}

}  // namespace

const ReplyTexts& replyTexts() {
  return kTexts;
}

CarWords CarWords::named(const std::string& name) {
  return {
      .subject = name, .object = name, .possessive = name + "'s", .possessiveStart = name + "'s"};
}

std::string causeReply(const base::Error& error, const CarWords& car, const std::string& team,
                       bool waking) {
  const ReplyTexts& t = kTexts;
  switch (error.cause) {
    case base::Cause::unknown:
      return {};
    case base::Cause::carAsleep:
      return base::format(waking ? t.carAsleepNotWoken : t.carAsleep, car.subject);
    case base::Cause::signedOnly:
      return base::format(t.signedOnly, car.subject);
    case base::Cause::rateLimited:
      return base::format(t.rateLimited, retryWhen(error.detail));
    case base::Cause::accountPaused:
      return base::format(t.accountPaused, retryWhen(error.detail));
    case base::Cause::linkRefused:
      return base::format(t.linkRefused, team);
    case base::Cause::carRefused:
      if (error.detail == "not_charging") return base::format(t.notCharging, car.subject);
      if (error.detail == "is_charging") return base::format(t.alreadyCharging, car.subject);
      if (error.detail == "complete") return base::format(t.chargeComplete, car.subject);
      if (error.detail == "disconnected") return base::format(t.unplugged, car.subject);
      return base::format(t.carRefused, car.subject, plainReason(error.detail));
    case base::Cause::unreachable:
      return std::string(t.unreachable);
  }
  return {};
}

}  // namespace bot
