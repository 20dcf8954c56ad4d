#pragma once
// A bot between the two simulators, with the fake `keybase` in front of the Keybase simulator,
// and the helpers the fault rows share.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "matrix.h"

namespace faults {

using namespace std::chrono_literals;
using harness::Json;

inline const std::string kTeam = "quillmoor.family";
inline const std::string kRocketId = "1514029006966957156";
inline const std::string kCometId = "3744071296011844208";
inline const std::string kPassword = "p&#%+w0rd";  // owner@example.com's

// Sentences of failure reports, without " with code <tracker>".
inline std::string failureSentence(const std::string& what) {
  return "There was an error " + what + ". Contact @dovrek42 for more information";
}
inline const std::string kListFailure = failureSentence("listing vehicles");
inline const std::string kChargeFailure = failureSentence("getting charge state");
inline const std::string kClimateFailure = failureSentence("getting your Climate State");
inline const std::string kPreferencesFailure = failureSentence("getting your preferences");
inline const std::string kHonkFailure = failureSentence("honking your horn");
inline const std::string kLoginFailure = failureSentence("logging in");
inline const std::string kReminder =
    "Please remember to delete your message after we have authenticated!";

// A loopback port that nothing listens on (bound and closed again).
int closedLoopbackPort();

// Threads of a running process (0 when it is gone), and its children's pids.
long threadsOf(int pid);
std::vector<int> childrenOf(int pid);

// "… with code <tracker>" without its tracker; the text itself when it has none.
std::string withoutTracker(const std::string& text);
std::string trackerOf(const std::string& text);  // empty when there is none

class Rig {
 public:
  // The simulators; the bot starts with start().
  explicit Rig(bool withTesla = true);
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // Starts the bot with extra environment; unless told not to, waits until it has advertised
  // its commands and started listening.
  void start(std::map<std::string, std::string> env = {}, bool waitReady = true);

  // Links a team by storing a token the Tesla simulator knows.
  void link(const std::string& team, const std::string& access = "owner-access",
            const std::string& refresh = "owner-refresh",
            const std::string& expiry = "0001-01-01T00:00:00Z");

  // Posts in a channel of its own, so that the replies to each message stand apart.
  harness::KeybaseSim::Posted say(const std::string& text, const std::string& team = kTeam,
                                  bool ephemeral = false);
  // The bodies the bot sent to a conversation: waits for `count`, then `settle` for stragglers.
  std::vector<std::string> replies(const std::string& conv, std::size_t count,
                                   std::chrono::milliseconds settle = 300ms,
                                   std::chrono::milliseconds timeout = 20s);
  std::vector<std::string> ask(const std::string& text, std::size_t count,
                               const std::string& team = kTeam,
                               std::chrono::milliseconds timeout = 20s) {
    return replies(say(text, team).conv, count, count == 0 ? 800ms : 300ms, timeout);
  }
  // Checks replies against expected texts. An expected failure sentence (ending in "for more
  // information") must come with a tracker, and the log must hold that tracker with an error
  // that contains `logged` (when given).
  void expectReplies(const std::vector<std::string>& got, const std::vector<std::string>& expected,
                     const std::string& logged = "");
  // The error logged under the tracker of a failure reply.
  std::string loggedError(const std::string& reply);

  // The bot still runs and has logged no caught fault.
  void expectAlive();
  // The last row of a group of Tesla faults: with them cleared, the bot still answers.
  Row stillRunsAfterAll();

  // The fake keybase: raw listener lines for the next listener, and raw replies.
  void injectListenerLines(const std::string& lines);
  void fakeReply(const std::string& area, const std::string& method, const std::string& text);
  void fakeStatus(const std::string& text);         // the whole output of every `keybase status`
  bool fakeClaimed(const std::string& name) const;  // the control file was used
  void clearFakes();
  // Ends the running listener once, so that the bot starts a new one; waits for that start.
  void restartListener();
  std::size_t listenerStarts() const;
  // The next listener exits at once but leaves a sleeping descendant holding its output open;
  // the descendant's pid, once it is there (0 before).
  void orphanNextListener();
  pid_t listenerOrphan() const;

  // Tesla simulator helpers.
  void teslaFault(const Json& fault);
  void teslaClear();
  std::vector<Json> carRequests(const std::string& pathPart = "/api/1/");

  std::string stdoutPath;    // where the bot's standard output goes, when not to its folder
  harness::TempDir control;  // the fake keybase's control folder
  harness::KeybaseSim keybase;
  std::unique_ptr<harness::TeslaSim> tesla;
  std::unique_ptr<harness::Bot> bot;

 private:
  void writeControl(const std::string& name, const std::string& text);
  int channels_ = 0;
};

}  // namespace faults
