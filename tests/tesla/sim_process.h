/*
 * Runs the simulator as a separate process and talks to it over HTTP. The constructor writes the
 * scenario, spawns the program and waits until it has written its port to a file; control() then
 * sends requests to that port, and requests() filters what one of them returns. A failed spawn or
 * an early exit is not thrown but shows in running(), so a test asks that before using base().
 */
#pragma once
// One tesla-sim child for a test: started from an argument vector on a free loopback port,
// stopped (SIGTERM, then reaped) and its temporary folder removed when the object goes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tesla/curl_transport.h"

extern char** environ;

namespace tesla {

class SimProcess {
 public:
  SimProcess(const std::string& program, const std::string& scenarioText) {
    std::string dirTemplate =
        (std::filesystem::temp_directory_path() / "tesla-test-XXXXXX").string();
    // Fills in the XXXXXX in place, so dirTemplate then holds the folder's real name. On failure
    // dir_ stays empty and the destructor removes nothing.
    if (!mkdtemp(dirTemplate.data())) return;
    dir_ = dirTemplate;
    const std::string scenario = dir_ + "/scenario.json";
    const std::string portFile = dir_ + "/port";
    // The temporary stream closes at the end of this statement, so the file is written before the
    // child starts.
    std::ofstream(scenario) << scenarioText;

    std::vector<std::string> args = {program, "--scenario",  scenario, "--port",
                                     "0",     "--port-file", portFile};
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must stay unchanged until the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = dir_ + "/sim.log";
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      return;
    }
    // Generous for a loaded 2-core machine running many test binaries at once.
    for (int i = 0; i < 1500 && port_.empty(); ++i) {
      // Up to 1500 rounds with a pause of 10 ms, about 15 seconds.
      std::ifstream in(portFile);
      std::string digits;
      if (in >> digits && !digits.empty())
        port_ = digits;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // An exit during the wait is reaped here, and pid_ is cleared so the destructor can't signal
      // a number that the system may have given to another process.
      if (int status = 0; waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
    }
  }

  ~SimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }
  // A copy would stop the same child and remove the same folder twice.
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool running() const { return pid_ > 0 && !port_.empty(); }
  std::string base() const { return "http://127.0.0.1:" + port_; }

  // A control request; the parsed JSON reply (null when it failed).
  nlohmann::json control(const std::string& method, const std::string& path,
                         const nlohmann::json& body = nullptr) {
    auto transport = makeCurlTransport({});
    if (!transport) return nullptr;
    HttpRequest request;
    request.method = method;
    request.url = base() + path;
    request.headers = {{"Content-Type", "application/json"}};
    if (!body.is_null()) request.body = body.dump();
    auto reply = (*transport)->send(request);
    if (!reply || reply->status != 200) return nullptr;
    // Without exceptions, malformed text gives a discarded value, which requests() drops by its
    // array check.
    return nlohmann::json::parse(reply->body, nullptr, false);
  }

  // Recorded requests whose path is `path` (all when empty).
  std::vector<nlohmann::json> requests(const std::string& path = "") {
    std::vector<nlohmann::json> out;
    const auto all = control("GET", "/sim/requests");
    if (!all.is_array()) return out;
    for (const auto& r : all) {
      if (path.empty() || r.value("path", "") == path) out.push_back(r);
    }
    return out;
  }

 private:
  pid_t pid_ = -1;
  std::string dir_;
  std::string port_;
};

}  // namespace tesla
