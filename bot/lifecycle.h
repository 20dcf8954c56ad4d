#pragma once
// The log's first and last lines of a run, for the operator: what started (the version, how it
// answers, which settings were set) and that it stopped, and why.
#include "bot/context.h"
#include "bot/settings.h"
#include "logger/logger.h"

namespace bot {

// "Corvane 1.4.0 starts: replies seed; settings from the environment: CORVANE_LOG_TEAM,
// CORVANE_CONTACT; the others built in", at the info level, in the file and on standard output.
std::string startLine(const SettingsReading& reading);
void logStart(const Context& ctx, const SettingsReading& reading);

// Holds back the signals that stop the bot (SIGTERM, SIGINT, SIGHUP) so that no thread is
// ended by one unawares. To be called before any thread starts; children get their own mask.
void holdStopSignals();
// Waits on a thread of its own for a held stop signal; then logs "Corvane stops: SIGTERM",
// waits until every sink has written it (two seconds at most), and ends the process by that same
// signal, as it would have ended without this.
void logStopOnSignal(logger::Logger log);

}  // namespace bot
