#include "bench/e2e/run_folder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace bench {

const std::string& RunFolder::folder() {
  if (!kept_.empty()) return kept_;
  namespace fs = std::filesystem;
  if (!path_.empty()) {
    std::error_code ec;
    fs::create_directories(path_, ec);
    if (ec) throw std::runtime_error("cannot make " + path_ + ": " + ec.message());
    kept_ = fs::absolute(path_).string();
    return kept_;
  }
  std::string name = (fs::temp_directory_path() / "corvane-e2e-bench-run-XXXXXX").string();
  if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot make " + name);
  kept_ = name;
  return kept_;
}

void RunFolder::keepBotLog(const harness::Bot& bot, const std::string& stage,
                           const std::string& why) {
  namespace fs = std::filesystem;
  const fs::path dir = folder();
  const fs::path log = dir / (stage + "-corvane.log");
  // The bot makes its log file with the first line it logs: a missing one is no failure.
  std::error_code ec;
  const bool logged = fs::exists(bot.logPath(), ec);
  if (logged) {
    fs::copy_file(bot.logPath(), log, fs::copy_options::overwrite_existing, ec);
    if (ec) throw std::runtime_error("cannot keep " + bot.logPath() + ": " + ec.message());
  }
  // Its standard output holds what it wrote before the log was open, and any crash report.
  fs::copy_file(bot.outputPath(), dir / (stage + "-stdout.txt"),
                fs::copy_options::overwrite_existing, ec);
  if (logged) {
    std::printf("\n%s: %s; the bot's log is kept in %s\n", stage.c_str(), why.c_str(), log.c_str());
  } else {
    std::printf("\n%s: %s; the bot logged nothing (its output is kept in %s)\n", stage.c_str(),
                why.c_str(), dir.c_str());
  }
  std::fflush(stdout);
}

}  // namespace bench
