#include "matrix.h"

#include <chrono>
#include <cstdio>
#include <exception>

#include <gtest/gtest.h>

namespace faults {

namespace {

struct Outcome {
  std::string group;
  std::string fault;
  bool held;
};

// The rows of this run, printed when the program ends. Under ctest each test case is a run of
// its own, so the figures are those of the cases that ran.
class Tally : public ::testing::Environment {
 public:
  static Tally& get() {
    static Tally* tally = new Tally;  // owned by GoogleTest once installed
    return *tally;
  }
  void add(Outcome o) { outcomes_.push_back(std::move(o)); }
  void TearDown() override {
    std::size_t held = 0;
    for (const Outcome& o : outcomes_) {
      if (o.held) {
        ++held;
      } else {
        std::printf("fault not held: %s / %s\n", o.group.c_str(), o.fault.c_str());
      }
    }
    std::printf("fault matrix: %zu faults tried, %zu held\n", outcomes_.size(), held);
    std::fflush(stdout);
  }

 private:
  std::vector<Outcome> outcomes_;
};

// Failed assertions of the running test so far.
int failuresSoFar() {
  const ::testing::TestResult* result =
      ::testing::UnitTest::GetInstance()->current_test_info()->result();
  int failed = 0;
  for (int i = 0; i < result->total_part_count(); ++i) {
    if (result->GetTestPartResult(i).failed()) ++failed;
  }
  return failed;
}

}  // namespace

void runRows(const std::string& group, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(group + " / " + row.fault + " => " + row.outcome);
    const int before = failuresSoFar();
    const auto started = std::chrono::steady_clock::now();
    try {
      row.check();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the row threw: " << e.what();
    }
    const bool held = failuresSoFar() == before;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count();
    std::printf("[%s] %s / %s (%lld ms)\n", held ? "held" : "NOT HELD", group.c_str(),
                row.fault.c_str(), static_cast<long long>(ms));
    std::fflush(stdout);
    Tally::get().add({group, row.fault, held});
  }
}

void installTally() {
  ::testing::AddGlobalTestEnvironment(&Tally::get());
}

}  // namespace faults
