#include "bot/reply.h"

#include <string>

#include "base/tracker.h"
#include "bot/dispatch.h"

namespace bot {

namespace {

// "alice in quillmoor.family: honk on Rocket", or "... delayed #2 honk ..." for a delayed one.
std::string whoDidWhat(const Context& ctx, const keybase::ChatMessage& m, const CarRef* car) {
  const BotCommand* c = matchCommand(ctx.commands, m);
  std::string text = m.Sender.Username + " in " + m.Channel.Name + ": ";
  if (ctx.delayed) text += "delayed #" + std::to_string(ctx.delayed->number) + " ";
  text += c != nullptr ? c->Advert.Commands.at(0).Name : std::string("(no command)");
  if (car != nullptr && !car->name.empty()) text += " on " + car->name;
  return text;
}

// How far a line about a member's own failure goes: never with a mention, and to the log
// channel only as the conversation's quota allows. The lines it held back are counted in a
// line of their own before the next that goes.
logger::Reach membersOwnReach(const Context& ctx, const keybase::ChatMessage& m) {
  const ChannelQuota::Grant grant = ctx.settings.channelQuota->take(m.ConvID);
  if (grant.channel && grant.heldBack > 0) {
    ctx.log.LogWithReach(logger::Warnings, {.channel = true, .mention = false},
                         "%+v more failures in %+v (last from %+v) went to the log file only: "
                         "too many for the log channel",
                         grant.heldBack, m.Channel.Name, m.Sender.Username);
  }
  return {.channel = grant.channel, .mention = false};
}

}  // namespace

bool wakesCars(const Context& ctx) {
  return ctx.settings.wakeCars;
}

void replyText(const Context& ctx, const keybase::ChatMessage& m, std::string_view text) {
  if (ctx.delayed && clearReplies(ctx)) {
    (void)ctx.chat->sendMessage(m.ConvID, base::format(replyTexts().delayedPrefix,
                                                       ctx.delayed->number, ctx.delayed->command) +
                                              std::string(text));
    return;
  }
  (void)ctx.chat->sendMessage(m.ConvID, text);
}

CarWords carWords(const CarRef* car) {
  if (car == nullptr || !car->oneOfSeveral) return {};
  return CarWords::named(car->name);
}

void audit(const Context& ctx, const keybase::ChatMessage& m, const CarRef* car,
           std::string_view outcome) {
  if (!clearReplies(ctx)) return;
  ctx.log.LogWithReach(logger::Info, {.channel = false, .mention = false}, "%s: %s",
                       whoDidWhat(ctx, m, car), outcome);
}

void answer(const Context& ctx, const keybase::ChatMessage& m, std::string_view text,
            std::string_view outcome, const CarRef* car) {
  replyText(ctx, m, text);
  audit(ctx, m, car, outcome);
}

std::string removeSecretMessage(const Context& ctx, const keybase::ChatMessage& m,
                                std::string_view what) {
  const ReplyTexts& t = replyTexts();
  if (auto deleted = ctx.chat->deleteMessage(m.ConvID, m.Id); !deleted) {
    return base::format(t.couldNotDelete, what);
  }
  return base::format(t.deletedSecret, what);
}

std::string failureTail(const Context& ctx, std::string_view tracker) {
  std::string tail = "Contact ";
  tail += ctx.settings.contact;
  tail += " for more information with code ";
  tail += tracker;
  return tail;
}

void reportFailure(const Context& ctx, const keybase::ChatMessage& m, std::string_view sentence,
                   const base::Error& error, FailureAbout about) {
  const bool clear = clearReplies(ctx);
  if (clear) {
    // A link the member just offered and Tesla refused is their token, not the team's link.
    const std::string told =
        about.membersOwn && error.cause == base::Cause::linkRefused
            ? base::format(replyTexts().tokenRefused, m.Channel.Name)
            : causeReply(error, carWords(about.car), m.Channel.Name, wakesCars(ctx));
    if (!told.empty()) {
      replyText(ctx, m, told + std::string(about.addendum));
      // Told to the member, who can act on it: a line for the operator, paging nobody, but for
      // a car that needs the signing proxy, which only the operator can set up.
      const logger::Reach reach = about.membersOwn ? membersOwnReach(ctx, m) : logger::Reach{};
      const bool operatorActs = error.cause == base::Cause::signedOnly;
      ctx.log.LogWithReach(operatorActs ? logger::Errors : logger::Warnings,
                           {.channel = reach.channel, .mention = operatorActs && reach.mention},
                           "%s: failed: %+v", whoDidWhat(ctx, m, about.car), error);
      return;
    }
  }
  const std::string tracker = base::newTracker();
  std::string text;
  if (clear && about.car != nullptr && about.car->oneOfSeveral) {
    text = base::format(replyTexts().aboutCar, about.car->name, sentence);
  } else {
    text = sentence;
  }
  text += ' ';
  text += failureTail(ctx, tracker);
  if (clear) text += about.addendum;
  replyText(ctx, m, text);
  if (about.membersOwn) {
    ctx.log.LogWithReach(logger::Errors, membersOwnReach(ctx, m), "%+v: %+v", tracker, error);
  } else {
    ctx.log.LogError("%+v: %+v", tracker, error);
  }
  audit(ctx, m, about.car, "failed with code " + tracker);
}

}  // namespace bot
