#pragma once
// The fault matrix: rows of a fault and the outcome that must hold, run one after the other and
// tallied. A row holds when its check adds no test failure.
#include <functional>
#include <string>
#include <vector>

namespace faults {

struct Row {
  std::string fault;    // what goes wrong
  std::string outcome;  // what must hold
  std::function<void()> check;
};

// Runs every row of a group and counts it as tried and, without a new failure, as held.
void runRows(const std::string& group, const std::vector<Row>& rows);

// Registers the tally that prints the closing lines when the program ends; call from main.
void installTally();

}  // namespace faults
