#pragma once
// A fresh state folder of the Keybase simulator, signed in as the bot's account, and the
// simulator's control commands (`keybase sim ...`) on it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "os/environment.h"
#include "temp_dir.h"

namespace harness {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// PATH with the simulators first, so that "keybase" is the simulated one.
std::string pathWithSims();

// A message the person posts.
struct Post {
  std::string from = "alice";
  std::string team = "quillmoor.family";
  std::string topic = "general";
  bool dm = false;
  bool ephemeral = false;
  std::string type;  // empty for text
};

class KeybaseHome {
 public:
  // What is done with a failed control command or a wait that timed out: the text says what
  // went wrong. Unless given, it throws std::runtime_error.
  using Failure = std::function<void(const std::string& what)>;

  // `initOptions` go after `keybase sim init --user USER` ("--replay", say).
  explicit KeybaseHome(const std::string& user = "corvanebot",
                       const std::vector<std::string>& initOptions = {}, Failure failure = {});
  KeybaseHome(const KeybaseHome&) = delete;
  KeybaseHome& operator=(const KeybaseHome&) = delete;

  const std::string& home() const { return dir_.path; }
  // This process's environment as it was when the folder was made, with KEYBASE_SIM_HOME set to
  // it: for the `keybase` runs made on this folder.
  const os::Environment& env() const { return env_; }
  // Reports a failure as this folder's owner asked.
  void fail(const std::string& what) const;
  // Runs `keybase sim ARGS...` and returns its standard output.
  std::string sim(std::vector<std::string> args) const;

  struct Posted {
    std::uint64_t id = 0;  // 0 when the simulator gave none
    std::string conv;
  };
  Posted post(const std::string& text, const Post& how = {}) const;
  // Posts every text as `how` says, from `parallel` threads at once; the results in text order.
  // Not to be mixed with other calls on this simulator while it runs.
  std::vector<Posted> postMany(const std::vector<std::string>& texts, const Post& how = {},
                               int parallel = 8) const;
  std::vector<Json> outbox(const std::string& conv = "") const;
  // Waits until the outbox holds at least `count` entries (of `conv` when given).
  std::vector<Json> waitOutbox(std::size_t count, const std::string& conv = "",
                               std::chrono::milliseconds timeout = 20s) const;
  std::vector<std::string> sentBodies(const std::string& conv) const;
  Json adverts() const;
  std::string kvGet(const std::string& team, const std::string& key,
                    const std::string& ns = "corvane") const;
  void kvPut(const std::string& team, const std::string& key, const std::string& value,
             const std::string& ns = "corvane") const;
  void fault(std::vector<std::string> args) const;  // `keybase sim fault add ARGS...`
  void clearFaults() const;                         // `keybase sim fault clear`
  // The argument vector of every run of `keybase` so far, control runs left out.
  std::vector<Json> invocations() const;
  // Every `chat api` and `kvstore api` request so far, with its "area" and "method".
  std::vector<Json> requests() const;
  // How many listeners have begun relaying. The simulator relays only what is posted after a
  // listener began (unless replay is on), so a test waits for this before it posts.
  std::uint64_t listenersStarted() const;
  // Waits until at least `count` listeners have begun; a failure after `timeout`.
  void waitListening(std::uint64_t count = 1, std::chrono::milliseconds timeout = 20s) const;

 private:
  TempDir dir_;
  os::Environment env_;
  Failure failure_;
};

}  // namespace harness
