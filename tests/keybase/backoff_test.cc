/*
 * Feeds one backoff object a sequence of run lengths and checks the wait returned after each, so
 * the order of the steps matters.
 */
#include "keybase/internal/listen_backoff.h"

#include <gtest/gtest.h>

namespace keybase {
namespace {

using namespace std::chrono_literals;

TEST(ListenBackoff, DoublesWhileRunsFailFastAndResetsAfterALongRun) {
  // The wait after 16 s would be 32 s and is cut to 30 s.
  ListenBackoff backoff(1s, 30s, 1min);
  const struct {
    std::chrono::steady_clock::duration run;
    std::chrono::milliseconds wait;
  } steps[] = {
      {0s, 1s},  {2s, 2s},  {0s, 4s},    {59s, 8s},
      {0s, 16s}, {0s, 30s}, {0s, 30s},   {60s, 1s},  // a run of a minute counts as healthy
      {0s, 2s},  {0s, 4s},  {10min, 1s}, {1s, 2s},
  };
  int i = 0;
  for (const auto& step : steps) EXPECT_EQ(backoff.after(step.run), step.wait) << "step " << i++;
}

}  // namespace
}  // namespace keybase
