#pragma once
// Every reply text the original replies do not have, in one table: the clear mode's sentences
// (CORVANE_REPLIES=clear) and the refusals of the safety limits, which both modes send. The seed
// mode's own sentences stay where each handler has always had them, so that the two modes
// differ here and nowhere else. The texts are formats (base/format.h): "%s" takes a text as it
// is, so a name with a "%" in it is shown unchanged.
#include <string>
#include <string_view>

#include "base/result.h"

namespace bot {

struct ReplyTexts {
  // Failures the bot can tell the cause of (base::Cause). "%s" is the car as the sentence's
  // subject: "The car", or its name when the account has more than one.
  std::string_view carAsleep;          // the bot does not wake cars
  std::string_view carAsleepNotWoken;  // it tried to wake it, in vain
  std::string_view signedOnly;
  std::string_view rateLimited;        // %s: when to try again (retryAfter...)
  std::string_view accountPaused;      // %s: the same
  std::string_view retryAfterSeconds;  // %s: a number of seconds
  std::string_view retryAfterMinutes;  // %s: a number of minutes
  std::string_view retryAfterHours;    // %s: a number of hours
  std::string_view retryAfterDate;     // %s: Tesla's HTTP date
  std::string_view retryLater;
  std::string_view linkRefused;   // %s: the team's name
  std::string_view tokenRefused;  // the same, for a token just offered by !auth
  std::string_view notCharging;
  std::string_view alreadyCharging;
  std::string_view chargeComplete;
  std::string_view unplugged;
  std::string_view carRefused;  // %s, %s: the car, Tesla's reason
  std::string_view unreachable;
  // Failures of an unknown cause keep the tracker convention; the one seed sentence with a slip
  // in it reads right here.
  std::string_view tokenUnreadable;
  // A failure's sentence about one of several cars: "%s", the car's name, then the sentence.
  std::string_view aboutCar;

  // What commands that the original replies leave silent say when they have worked. "%s" is
  // the car as an object ("the car", or its name), or in the possessive ("the car's").
  std::string_view honked;         // %s possessive
  std::string_view flashed;        // %s possessive
  std::string_view locked;         // %s object
  std::string_view unlocked;       // %s object
  std::string_view trunkOpened;    // %s possessive, %s front or rear
  std::string_view chargeStarted;  // %s object
  std::string_view chargeStopped;  // %s object
  std::string_view started;        // %s object
  std::string_view startEnabled;
  std::string_view startDisabled;
  std::string_view resetDone;
  std::string_view resetCancelled;  // %v: how many delayed commands
  // %s possessive capitalised, %.1f set, %s unit, %.1f inside, %s unit
  std::string_view climateOn;
  std::string_view climateOff;

  // Refusals: plain sentences, no tracker, nothing in the log channel.
  std::string_view notLinked;   // %s: the team's name
  std::string_view unknownCar;  // %s what was typed, %s the account's cars
  std::string_view carInList;   // %s name, %s VIN
  std::string_view whichTrunk;
  std::string_view notAtHomeCharger;  // %s subject
  std::string_view startNotEnabled;
  std::string_view enableUsage;
  std::string_view climateUsage;
  std::string_view climateUnit;
  std::string_view climateRange;  // %v low, %v high, %s unit
  std::string_view unknownCommand;
  std::string_view didYouMean;  // %s a trigger
  std::string_view badDuration;
  std::string_view negativeDelay;
  std::string_view nothingToDelay;
  std::string_view notACommandLater;  // %s: didYouMean, or nothing

  // Delayed commands.
  std::string_view confirmation;   // %s command, %s due time and zone, %v number, %v number
  std::string_view delayedPrefix;  // %v number, %s command
  std::string_view noneWaiting;
  std::string_view waitingHead;
  std::string_view waitingLine;  // %v number, %s command, %s due, %s member
  std::string_view cancelled;    // %v number, %s command
  std::string_view notWaiting;   // %s the number as typed
  std::string_view cancelUsage;

  // Linking.
  std::string_view alreadyLinked;
  std::string_view authUsage;
  std::string_view allSet;
  std::string_view deletedSecret;    // %s: "password" or "token"
  std::string_view couldNotDelete;   // %s: the same
  std::string_view deletedNearMiss;  // a mistyped !auth, deleted as it may hold a password
  std::string_view couldNotDeleteNearMiss;

  // !help.
  std::string_view helpHead;
  std::string_view helpLine;  // %s trigger, %s usage (with its blank), %s others, %s description
  std::string_view helpAlso;  // %s: the other triggers

  // The safety limits, in both modes.
  std::string_view delaysTooDeep;  // %v: the most delays one message may nest
  std::string_view teamFull;       // %v: the team's limit
  std::string_view teamFullClear;  // %v: the same, with what to do about it
  std::string_view allFull;
  std::string_view tooManyValues;  // %v: the most climate values one message may hold
};

// The one table.
const ReplyTexts& replyTexts();

// How the clear mode names a car: as a subject ("The car", "Rocket"), an object ("the car",
// "Rocket") and a possessive ("the car's", "Rocket's"); by name only when the account has more
// than one.
struct CarWords {
  std::string subject = "The car";
  std::string object = "the car";
  std::string possessive = "the car's";
  std::string possessiveStart = "The car's";
  static CarWords named(const std::string& name);
};

// The clear reply to a failure whose cause the bot can tell; empty for an unknown cause, which
// keeps the tracker convention. `waking`: whether the bot wakes a sleeping car before a command.
std::string causeReply(const base::Error& error, const CarWords& car, const std::string& team,
                       bool waking);

}  // namespace bot
