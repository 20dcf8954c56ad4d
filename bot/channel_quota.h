#pragma once
// How many lines about members' own failures one conversation may post to the log channel: a
// few at once, then one per interval. Any Keybase user can message the bot, so without it a
// stranger could fill the operators' channel (and spend the bot's sending limit) by failing on
// purpose. The lines held back still go to the file and standard output.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace bot {

class ChannelQuota {
 public:
  using Clock = std::chrono::steady_clock;
  struct Grant {
    bool channel = true;       // this line may go to the channel
    std::size_t heldBack = 0;  // lines of the conversation kept from it since the last that went
  };

  explicit ChannelQuota(std::size_t burst = 3, Clock::duration interval = std::chrono::minutes(10),
                        std::function<Clock::time_point()> now = Clock::now);

  // Counts one line of `conversation`.
  [[nodiscard]] Grant take(const std::string& conversation);

 private:
  struct Bucket {
    double tokens = 0;
    Clock::time_point filled{};
    std::size_t heldBack = 0;
  };
  void refill(Bucket& b, Clock::time_point now) const;

  const std::size_t burst_;
  const Clock::duration interval_;
  const std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  std::map<std::string, Bucket> buckets_;
};

}  // namespace bot
