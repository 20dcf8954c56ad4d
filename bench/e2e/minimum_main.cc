// The minimum in a process of its own, so that its CPU is counted as the bot's is: by the
// process's clock, every thread included, its threads asleep between messages as the bot's are.
// It listens on its own state folder (KEYBASE_SIM_HOME), hands every line to another thread as
// the floor's listener does, and answers each message from "alice" with the plan whose text it
// is: the minimum's requests on its kept processes and kept connection.
//
//   e2e_minimum TESLA_URL CA_FILE ACCESS_TOKEN TEAM VEHICLE_ID REPLIER
//
// CA_FILE is "-" for plain HTTP. Standard input takes one JSON command per line, each answered
// with one line, outside the measured messages:
//   {"teach": TEXT, "replies": [REPLY, ...]}  the reply texts for the message TEXT ("ok")
//   {"failures": true}                        the messages not answered in full so far
// At the end of its input it stops.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "bench/e2e/floor.h"
#include "bench/e2e/listen_tap.h"

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr,
                 "usage: e2e_minimum TESLA_URL CA_FILE ACCESS_TOKEN TEAM VEHICLE_ID REPLIER\n");
    return 64;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string caFile = std::string(argv[2]) == "-" ? "" : argv[2];
  const os::Environment env;
  bench::Floor floor(bench::Floor::Kind::Minimum, env, argv[1], caFile, argv[3], argv[4]);
  std::map<std::string, bench::Plan> plans;
  for (bench::Plan& plan : bench::plans(argv[5])) plans.emplace(plan.text, std::move(plan));

  std::mutex mutex;
  std::map<std::string, std::vector<std::string>> replies;  // by message text
  std::atomic<long> failures{0};
  bench::ListenTap tap(env, argv[6]);
  std::thread worker([&] {
    for (std::size_t next = 0;; ++next) {
      const auto line = tap.waitFrom("alice", next, std::chrono::hours(24));
      if (!line) return;
      const auto plan = plans.find(line->body);
      std::vector<std::string> texts;
      {
        std::lock_guard lock(mutex);
        if (const auto it = replies.find(line->body); it != replies.end()) texts = it->second;
      }
      if (plan == plans.end() || texts.empty() || !floor.perform(plan->second, line->conv, texts))
        ++failures;
    }
  });

  for (std::string line; std::getline(std::cin, line);) {
    const nlohmann::json command = nlohmann::json::parse(line, nullptr, false);
    if (command.is_object() && command.contains("teach") && command["teach"].is_string() &&
        command.contains("replies") && command["replies"].is_array()) {
      std::vector<std::string> texts;
      for (const auto& reply : command["replies"]) {
        if (reply.is_string()) texts.push_back(reply.get<std::string>());
      }
      std::lock_guard lock(mutex);
      replies[command["teach"].get<std::string>()] = std::move(texts);
      std::cout << "ok" << std::endl;
    } else if (command.is_object() && command.contains("failures")) {
      std::cout << failures.load() << std::endl;
    } else {
      std::cout << "unknown command" << std::endl;
    }
  }
  tap.close();
  worker.join();
  return 0;
}
