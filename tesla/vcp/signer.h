#pragma once
// Signed commands, end to end: a command for a car becomes a signed RoutableMessage, goes out
// through the caller's transport, and its answer comes back as an Outcome. Sessions are kept per
// (VIN, domain) for as long as the Signer lives, shared by every caller (one Signer serves every
// team), and each is used by one command at a time, so commands to one domain of one car leave
// in counter order. A session out of step with the car (it restarted, its clock moved, a counter
// was lost) is brought back in step from the session info the car attaches, and the command is
// sent again; a busy car is asked again after a pause.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "tesla/vcp/command.h"
#include "tesla/vcp/crypto.h"
#include "tesla/vcp/outcome.h"
#include "tesla/vcp/session.h"

namespace tesla::vcp {

// Sends one encoded RoutableMessage to the car with this VIN and gives the car's encoded answer
// (for the Fleet API: POST /api/1/vehicles/{vin}/signed_command with signedCommandBody(message),
// and signedCommandAnswer(body) of a 200). A failure here (HTTP status, network) ends the command
// with that error.
using Transport =
    std::function<base::Result<std::string>(std::string_view vin, std::string_view message)>;

struct SignerOptions {
  // How long after signing, by the car's clock, a command stays valid.
  std::chrono::seconds lifetime{10};
  // Asks the car to encrypt its answer (FLAG_ENCRYPT_RESPONSE); firmware before 2024.38 ignores
  // it and answers in plain text.
  bool encryptResponses = true;
  // Sends again after a fault that session info mends (INCORRECT_EPOCH, TIME_EXPIRED, …).
  int syncRetries = 2;
  // Asks again, after `busyPause`, when the car is busy (BUSY, TIMEOUT, INTERNAL, WAIT).
  int busyRetries = 2;
  std::chrono::milliseconds busyPause{1000};
  // The clock sessions reckon the car's time by, and how a pause is waited out; tests replace
  // them.
  std::function<SteadyTime()> clock = [] { return SteadyClock::now(); };
  std::function<void(std::chrono::milliseconds)> pause;  // empty: the thread sleeps
};

class Signer {
 public:
  explicit Signer(PrivateKey key, SignerOptions options = {});
  Signer(const Signer&) = delete;
  Signer& operator=(const Signer&) = delete;

  // The command's outcome as the car gave it (done, refused, not paired, busy, a fault); an
  // error when the transport failed or the answer could not be read or authenticated. A session
  // whose answer failed is started again with the next command.
  base::Result<Outcome> send(std::string_view vin, const Command& command,
                             const Transport& transport);

  const PrivateKey& key() const { return key_; }
  // Forgets the sessions with this car (both domains).
  void forget(std::string_view vin);

 private:
  std::shared_ptr<Session> session(std::string_view vin, Domain domain);
  base::Result<Outcome> exchange(Session& session, std::string_view vin, std::string_view payload,
                                 const Transport& transport);
  void pause(std::chrono::milliseconds duration) const;

  PrivateKey key_;
  SignerOptions options_;
  std::mutex mutex_;  // guards sessions_
  std::map<std::pair<std::string, Domain>, std::shared_ptr<Session>, std::less<>> sessions_;
};

}  // namespace tesla::vcp
