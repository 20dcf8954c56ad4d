#pragma once
// The program's command line: a small table of commands and options, no framework. Without an
// argument the program runs the bot, as it always has.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace bot {

// A command after the program's name, e.g. `corvane check`. A command that takes operands (a
// `link TEAM`, say) is one more row with its operand names and counts.
struct Subcommand {
  std::string_view name;
  std::string_view operandNames;  // for the help text, e.g. "TEAM"; empty when it takes none
  std::size_t minOperands = 0;
  std::size_t maxOperands = 0;
  std::string_view summary;
  // Runs it; the result is the exit status.
  int (*run)(const std::vector<std::string>& operands) = nullptr;
};

std::span<const Subcommand> subcommands();

struct CommandLine {
  bool help = false;
  bool version = false;
  const Subcommand* command = nullptr;  // none: run the bot
  std::vector<std::string> operands;
};

// The arguments after the program's name. Every error is a whole line for standard error that
// names the option or argument at fault.
[[nodiscard]] base::Result<CommandLine> parseCommandLine(const std::vector<std::string>& args);

// `corvane --help` and `corvane --version`.
std::string helpText();
std::string versionText();

// The exit status of a command line that cannot be used (EX_USAGE), and of settings that cannot
// be: 255 stays "keybase is signed out".
inline constexpr int kUsageStatus = 64;

}  // namespace bot
