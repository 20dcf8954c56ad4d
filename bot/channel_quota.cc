#include "bot/channel_quota.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace bot {

namespace {

// Conversations remembered at most; past it, those with a full allowance are forgotten (they
// would start full anyway).
constexpr std::size_t kMaxConversations = 4096;

}  // namespace

ChannelQuota::ChannelQuota(std::size_t burst, Clock::duration interval,
                           std::function<Clock::time_point()> now)
    : burst_(burst), interval_(interval), now_(std::move(now)) {}

void ChannelQuota::refill(Bucket& b, Clock::time_point now) const {
  if (interval_ <= Clock::duration::zero()) {
    b.tokens = static_cast<double>(burst_);
  } else if (now > b.filled) {
    const double gained =
        std::chrono::duration<double>(now - b.filled) / std::chrono::duration<double>(interval_);
    b.tokens = std::min(static_cast<double>(burst_), b.tokens + gained);
  }
  b.filled = now;
}

ChannelQuota::Grant ChannelQuota::take(const std::string& conversation) {
  const Clock::time_point now = now_();
  std::lock_guard lock(mutex_);
  if (buckets_.size() >= kMaxConversations && !buckets_.contains(conversation)) {
    for (auto b = buckets_.begin(); b != buckets_.end();) {
      refill(b->second, now);
      const bool full = b->second.tokens >= static_cast<double>(burst_) && b->second.heldBack == 0;
      b = full ? buckets_.erase(b) : std::next(b);
    }
  }
  auto [it, added] = buckets_.try_emplace(conversation);
  Bucket& b = it->second;
  if (added) {
    b.tokens = static_cast<double>(burst_);
    b.filled = now;
  }
  refill(b, now);
  if (b.tokens < 1) {
    ++b.heldBack;
    return {.channel = false, .heldBack = b.heldBack};
  }
  b.tokens -= 1;
  return {.channel = true, .heldBack = std::exchange(b.heldBack, 0)};
}

}  // namespace bot
