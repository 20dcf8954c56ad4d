/*
 * Starts the e2e_minimum program and talks to it over its standard input and output, one JSON line
 * out and one answer line back for each command. Replies have to be taught before their message is
 * posted, because the program counts a message without known texts as a failure.
 */
#include "bench/e2e/minimum_process.h"

#include <stdexcept>

#include "bench/e2e/cpu_time.h"

namespace bench {

namespace {

os::KeptProcess startMinimum(const KeybaseHome& home, const TeslaSim& tesla,
                             const std::string& accessToken, const std::string& team,
                             const std::string& vehicleId, const std::string& replier) {
  const std::string caFile = tesla.caFile().empty() ? "-" : tesla.caFile();
  auto started = os::KeptProcess::start(
      {E2E_MINIMUM_BIN, tesla.url(), caFile, accessToken, team, vehicleId, replier}, &home.env());
  if (!started) throw std::runtime_error("e2e_minimum: " + started.error().message);
  return std::move(*started);
}

}  // namespace

MinimumProcess::MinimumProcess(const KeybaseHome& home, const TeslaSim& tesla,
                               const std::string& accessToken, const std::string& team,
                               const std::string& vehicleId, const std::string& replier)
    : process_(startMinimum(home, tesla, accessToken, team, vehicleId, replier)) {
  if (::clock_getcpuclockid(process_.pid(), &clock_) != 0) {
    throw std::runtime_error("no CPU clock for e2e_minimum");
  }
  // Without this wait a message posted right after construction could come before the listener
  // runs.
  home.waitListening(1);
}

std::string MinimumProcess::exchange(const std::string& command) {
  // The newline ends the command; dump() escapes any newline inside a text, so a command stays one
  // line. No answer within 30 seconds throws.
  const auto answer =
      process_.exchange(command + "\n", os::KeptProcess::Clock::now() + std::chrono::seconds(30));
  if (answer.kind != os::KeptProcess::Answer::Kind::Line) {
    throw std::runtime_error("e2e_minimum did not answer " + command + ": " + answer.errorText);
  }
  return answer.line;
}

void MinimumProcess::teach(const std::string& text, const std::vector<std::string>& replies) {
  const Json command = {{"teach", text}, {"replies", replies}};
  if (const std::string answer = exchange(command.dump()); answer != "ok") {
    throw std::runtime_error("e2e_minimum refused the replies to " + text + ": " + answer);
  }
}

long MinimumProcess::failures() {
  // An answer that does not start with a number makes std::stol throw.
  return std::stol(exchange(R"({"failures":true})"));
}

std::chrono::nanoseconds MinimumProcess::cpuTime() const {
  return bench::cpuTime(clock_);
}

}  // namespace bench
