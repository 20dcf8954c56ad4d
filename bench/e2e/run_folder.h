#pragma once
// Where a run of the benchmark keeps what explains a failure: the bot's log and output of each
// stage in which the bot did not give the expected reply. Made when first needed: the folder
// named by --run-dir, else a fresh one under the temporary folder; it outlives the run.
#include <string>

#include "bot_process.h"

namespace bench {

class RunFolder {
 public:
  explicit RunFolder(std::string path = {}) : path_(std::move(path)) {}
  // Copies the bot's log and output in as STAGE-corvane.log and STAGE-stdout.txt, and says on
  // standard output why and where. Throws std::runtime_error when the folder cannot be made.
  void keepBotLog(const harness::Bot& bot, const std::string& stage, const std::string& why);
  // The folder, once something is kept in it; empty before.
  const std::string& kept() const { return kept_; }

 private:
  const std::string& folder();

  std::string path_;
  std::string kept_;
};

}  // namespace bench
