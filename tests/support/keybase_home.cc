/*
 * Drives the Keybase simulator by running its control program once per call and reading the JSON
 * it prints. Most calls go through sim(), which hands a non-zero status to fail(); that throws or
 * calls the owner's handler, so code after it must cope with going on. Waits are polling loops
 * that start the program again each round. postMany() runs it from several threads and reports
 * failures only after joining them.
 */
#include "keybase_home.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "child.h"

namespace harness {

namespace {

std::string simProgram() {
  return std::string(KEYBASE_SIM_DIR) + "/keybase";
}

// Runs `keybase sim ARGS...` on the folder of `env`, waited for.
CommandResult runSim(std::vector<std::string> args, const os::Environment& env) {
  // Puts the program and "sim" in front: {"fault", "clear"} runs as keybase sim fault clear. The
  // full path makes this independent of PATH.
  args.insert(args.begin(), {simProgram(), "sim"});
  return run(args, "", 5min, &env);
}

std::vector<std::string> postArgs(const std::string& text, const Post& how) {
  std::vector<std::string> args = {"post", "--from", how.from};
  // For a direct message the team and topic of `how` are ignored.
  if (how.dm) {
    args.emplace_back("--dm");
  } else {
    args.insert(args.end(), {"--team", how.team, "--topic", how.topic});
  }
  if (how.ephemeral) args.emplace_back("--ephemeral");
  if (!how.type.empty()) args.insert(args.end(), {"--type", how.type});
  // Ends the options, so that a text starting with a dash, such as "--dm", is taken as the
  // message.
  args.insert(args.end(), {"--", text});
  return args;
}

KeybaseHome::Posted postedFrom(const std::string& out) {
  // With exceptions off, unparsable output gives a discarded value, which is no object, so the
  // result keeps id 0 and an empty conversation.
  Json j = Json::parse(out, nullptr, false);
  KeybaseHome::Posted p;
  if (j.is_object()) {
    p.id = j.value("id", std::uint64_t{0});
    p.conv = j.value("conversation_id", std::string());
  }
  return p;
}

std::vector<Json> jsonLines(const std::string& text) {
  std::vector<Json> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    Json j = Json::parse(line, nullptr, false);
    // Lines that are not JSON are dropped silently, so the result can be shorter than the output.
    if (!j.is_discarded()) out.push_back(std::move(j));
  }
  return out;
}

}  // namespace

std::string pathWithSims() {
  const char* p = std::getenv("PATH");
  return std::string(KEYBASE_SIM_DIR) + ":" + (p ? p : "/usr/bin:/bin");
}

// env_ is built from dir_.path, which relies on dir_ being declared before env_ in the class.
KeybaseHome::KeybaseHome(const std::string& user, const std::vector<std::string>& initOptions,
                         Failure failure)
    : env_({{"KEYBASE_SIM_HOME", dir_.path}}), failure_(std::move(failure)) {
  std::vector<std::string> init = {"init", "--user", user};
  init.insert(init.end(), initOptions.begin(), initOptions.end());
  sim(init);
}

void KeybaseHome::fail(const std::string& what) const {
  if (!failure_) throw std::runtime_error(what);
  failure_(what);
}

std::string KeybaseHome::sim(std::vector<std::string> args) const {
  // Copied before args is moved away below, as the failure message needs it.
  const std::string what = args.empty() ? std::string() : args[0];
  CommandResult r = runSim(std::move(args), env_);
  if (r.status != 0)
    fail("keybase sim " + what + " (status " + std::to_string(r.status) + "): " + r.err);
  // Also reached after a failure when the handler returns; callers then parse whatever was
  // printed, perhaps nothing.
  return r.out;
}

KeybaseHome::Posted KeybaseHome::post(const std::string& text, const Post& how) const {
  return postedFrom(sim(postArgs(text, how)));
}

std::vector<KeybaseHome::Posted> KeybaseHome::postMany(const std::vector<std::string>& texts,
                                                       const Post& how, int parallel) const {
  // Sized up front so that each thread writes only to the elements of the indexes it took; no lock
  // is needed and the results keep the order of the texts.
  std::vector<Posted> out(texts.size());
  std::vector<std::string> errors(texts.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // The atomic increment gives each index to one thread. With 3 texts and 8 threads, three calls
    // get 0, 1 and 2, and every later one gets 3 or more and ends its thread.
    for (std::size_t i; (i = next++) < texts.size();) {
      // Calls runSim and not post(), whose fail() may throw: an exception leaving a thread's
      // function would end the whole process.
      CommandResult r = runSim(postArgs(texts[i], how), env_);
      // An empty entry means success, so a failure that printed nothing still gets a text.
      if (r.status != 0) errors[i] = r.err.empty() ? "exit " + std::to_string(r.status) : r.err;
      out[i] = postedFrom(r.out);
    }
  };
  std::vector<std::thread> threads;
  // A count of zero or less still starts one thread, or nothing would be posted.
  for (int t = 0; t < std::max(parallel, 1); ++t) threads.emplace_back(work);
  for (std::thread& t : threads) t.join();
  // Reported once every thread is done: a failure may throw.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (!errors[i].empty()) fail("keybase sim post: " + texts[i] + ": " + errors[i]);
  }
  return out;
}

std::vector<Json> KeybaseHome::outbox(const std::string& conv) const {
  std::vector<std::string> args = {"outbox"};
  if (!conv.empty()) args.insert(args.end(), {"--conv", conv});
  return jsonLines(sim(args));
}

std::vector<Json> KeybaseHome::waitOutbox(std::size_t count, const std::string& conv,
                                          std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::vector<Json> got = outbox(conv);
    // A timeout is not reported here: the caller gets the entries there are and must check their
    // number.
    if (got.size() >= count || std::chrono::steady_clock::now() > deadline) return got;
    std::this_thread::sleep_for(20ms);
  }
}

std::vector<std::string> KeybaseHome::sentBodies(const std::string& conv) const {
  std::vector<std::string> out;
  for (const Json& j : outbox(conv)) {
    if (j.value("method", "") == "send") out.push_back(j.value("body", ""));
  }
  return out;
}

Json KeybaseHome::adverts() const {
  return Json::parse(sim({"adverts"}), nullptr, false);
}

std::string KeybaseHome::kvGet(const std::string& team, const std::string& key,
                               const std::string& ns) const {
  // The simulator takes the namespace before the key, the reverse of this method's parameters.
  Json j = Json::parse(sim({"kv", "get", team, ns, key}), nullptr, false);
  if (j.is_object() && j.contains("entryValue") && j["entryValue"].is_string()) {
    return j["entryValue"].get<std::string>();
  }
  // A missing entry and one holding an empty string look the same to the caller.
  return "";
}

void KeybaseHome::kvPut(const std::string& team, const std::string& key, const std::string& value,
                        const std::string& ns) const {
  sim({"kv", "put", team, ns, key, value});
}

void KeybaseHome::fault(std::vector<std::string> args) const {
  args.insert(args.begin(), {"fault", "add"});
  sim(args);
}

void KeybaseHome::clearFaults() const {
  sim({"fault", "clear"});
}

std::vector<Json> KeybaseHome::invocations() const {
  return jsonLines(sim({"invocations"}));
}

std::vector<Json> KeybaseHome::requests() const {
  return jsonLines(sim({"requests"}));
}

std::uint64_t KeybaseHome::listenersStarted() const {
  const Json shown = Json::parse(sim({"listeners"}), nullptr, false);
  // An unreadable answer counts as no listeners, so waitListening() keeps polling.
  if (!shown.is_object() || !shown.contains("started") || !shown["started"].is_number()) return 0;
  return shown["started"].get<std::uint64_t>();
}

void KeybaseHome::waitListening(std::uint64_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (listenersStarted() < count) {
    // Checked after the count, so even a zero timeout looks once before failing.
    if (std::chrono::steady_clock::now() > deadline) {
      fail("fewer than " + std::to_string(count) + " listeners began relaying");
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace harness
