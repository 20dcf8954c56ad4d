/*
 * Turns the program's arguments into a CommandLine and builds the help and version texts, working
 * from two constant tables, one of commands and one of options. parseCommandLine reads the
 * arguments once: the first plain word names the command and later ones become its operands.
 * pickRow then settles which row of a shared name is meant, and only after that is the lower bound
 * on operands checked, because it belongs to the row. Nothing here prints or runs a command;
 * errors go back as text, and the chosen row's run pointer is left to the caller.
 */
#include "bot/command_line.h"

#include <algorithm>
#include <array>

#include "base/version.h"
#include "bot/check.h"
#include "bot/keys.h"
#include "bot/link.h"
#include "bot/setting_variables.h"

namespace bot {

namespace {

// Rows of one name follow each other; their first operand, a word, tells them apart.
const std::array<Subcommand, 4> kSubcommands = {{
    {"check", "", 0, 0,
     "check keybase's sign-in, the store, the log channel and Tesla's hosts; show the settings",
     runCheck},
    {"link", "TEAM", 1, 1,
     "link a Tesla account to a Keybase team by signing in in a browser (or with a refresh token)",
     runLink},
    {"keys", "new DIR", 2, 2,
     "make the key pair for signed commands in DIR (never over existing files); say where to\n"
     "      serve the public key and the link that pairs it with a car",
     runKeys},
    {"keys", "show", 1, 1, "print the public key of CORVANE_TESLA_KEY_FILE", runKeys},
}};

struct Option {
  std::string_view longName;
  std::string_view shortName;  // empty for none
  // A pointer to member lets the parser set whichever flag a row stands for with one assignment,
  // so a new option needs a row and a field but no new branch.
  bool CommandLine::*flag;
  std::string_view summary;
};

const std::array<Option, 2> kOptions = {{
    {"--help", "-h", &CommandLine::help, "show this help and exit"},
    {"--version", "", &CommandLine::version, "show the version and exit"},
}};

constexpr std::string_view kSeeHelp = " (corvane --help lists what there is)";

// One line of a column of the help: the name, padded to `width`, then what it is.
std::string helpRow(std::string_view name, std::size_t width, std::string_view summary) {
  // A name as long as the column or longer still gets one blank, so it never runs into its
  // summary. "-h, --help" has 10 characters, so in a column of 16 six blanks follow.
  return "  " + std::string(name) +
         std::string(name.size() < width ? width - name.size() : 1, ' ') + std::string(summary) +
         "\n";
}

// Text without a blank comes back whole, as find then gives npos: "new DIR" gives "new", "show"
// gives "show".
std::string_view firstWord(std::string_view text) {
  return text.substr(0, text.find(' '));
}

// The rows named `name`: one, or several that their first operand picks from.
std::vector<const Subcommand*> rowsNamed(std::string_view name) {
  std::vector<const Subcommand*> rows;
  for (const Subcommand& c : kSubcommands) {
    if (c.name == name) rows.push_back(&c);
  }
  return rows;
}

// The upper bound while arguments are still being read and the row is not settled: "keys" allows 2
// because of "new DIR", though "show" takes 1. pickRow applies the row's own bound later.
std::size_t mostOperands(std::string_view name) {
  std::size_t most = 0;
  for (const Subcommand* c : rowsNamed(name)) most = std::max(most, c->maxOperands);
  return most;
}

// The row of `line.command`'s name that its first operand names.
base::Result<> pickRow(CommandLine& line) {
  const std::vector<const Subcommand*> rows = rowsNamed(line.command->name);
  // A name with a single row needs no picking, and its surplus operands were already refused in
  // parseCommandLine, where the largest count is that row's own.
  if (rows.size() < 2) return {};
  const std::string name(line.command->name);
  std::string choices;
  for (const Subcommand* c : rows) {
    choices += (choices.empty() ? "" : " or ") + std::string(c->operandNames);
    // Without a match line.command stays on the first row of the name, and the comparison after
    // the loop relies on that: for "keys foo" it still finds "new", which differs from "foo", and
    // reports the word.
    if (!line.operands.empty() && firstWord(c->operandNames) == line.operands[0]) line.command = c;
  }
  if (line.operands.empty()) {
    // Lets "corvane keys --help" through with no operand; the command is then merely the first row
    // of its name.
    if (line.help) return {};
    return base::fail("corvane " + name + ": missing " + choices);
  }
  if (firstWord(line.command->operandNames) != line.operands[0]) {
    return base::fail("corvane " + name + ": unknown command \"" + line.operands[0] +
                      "\", expected " + choices);
  }
  // Catches what the shared bound let in: "keys show extra" has 2 operands, within the 2 of
  // "keys", but "show" takes 1, so operands[1], "extra", is named.
  if (line.operands.size() > line.command->maxOperands) {
    return base::fail("corvane " + name + " " + line.operands[0] + ": unexpected argument \"" +
                      line.operands[line.command->maxOperands] + "\"");
  }
  return {};
}

}  // namespace

// The span views the static table, so it and the row pointers taken from the table stay valid
// while the program runs.
std::span<const Subcommand> subcommands() {
  return kSubcommands;
}

base::Result<CommandLine> parseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  for (const std::string& arg : args) {
    // A lone "-" and an empty argument count as plain words. Options may stand before, between or
    // after the command and its operands.
    if (arg.size() > 1 && arg[0] == '-') {
      const std::string_view name = std::string_view(arg).substr(0, arg.find('='));
      const Option* found = nullptr;
      for (const Option& o : kOptions) {
        if (name == o.longName || (!o.shortName.empty() && name == o.shortName)) found = &o;
      }
      if (!found)
        return base::fail("corvane: unknown option " + std::string(name) + std::string(kSeeHelp));
      // The lengths differ only when there was a "=", so "--help=yes" and even "--help=" are
      // refused.
      if (name.size() != arg.size()) {
        return base::fail("corvane: option " + std::string(name) + " takes no value");
      }
      line.*(found->flag) = true;
      continue;
    }
    if (line.command) {
      // Tested before the push, so operands never grows past the bound; for "check x" the bound is
      // 0 and the first operand is already refused.
      if (line.operands.size() == mostOperands(line.command->name)) {
        return base::fail("corvane " + std::string(line.command->name) +
                          ": unexpected argument \"" + arg + "\"");
      }
      line.operands.push_back(arg);
      continue;
    }
    for (const Subcommand& c : kSubcommands) {
      // The second condition keeps the first of several rows with the same name. For "keys" that
      // choice is provisional until pickRow has seen the operands.
      if (arg == c.name && !line.command) line.command = &c;
    }
    if (!line.command)
      return base::fail("corvane: unknown command \"" + arg + "\"" + std::string(kSeeHelp));
  }
  if (line.command) {
    if (auto picked = pickRow(line); !picked) return std::unexpected(picked.error());
  }
  // Must follow pickRow, as minOperands is that of the settled row. With --help a missing operand
  // is no error.
  if (line.command && !line.help && line.operands.size() < line.command->minOperands) {
    std::string said(line.command->name);
    std::string_view missing = line.command->operandNames;
    if (rowsNamed(said).size() > 1) {
      // "corvane keys new: missing DIR": the word that picked the row is no operand missing.
      said += " " + line.operands[0];
      // Cuts the picking word and its blank from the names: "new DIR" loses 4 characters and
      // leaves "DIR". The min matters because removing more than the view holds is undefined.
      missing.remove_prefix(std::min(missing.size(), line.operands[0].size() + 1));
    }
    return base::fail("corvane " + said + ": missing " + std::string(missing));
  }
  if (line.help && line.version)
    return base::fail("corvane: options --help and --version exclude each other");
  return line;
}

std::string helpText() {
  std::string out =
      "Usage: corvane [OPTION] [COMMAND]\n"
      "\n"
      "Corvane, a Keybase chat bot that drives a team's Tesla. Without a command it runs the\n"
      "bot: it answers in every team its keybase account is in, until it is stopped.\n"
      "\n"
      "Commands:\n";
  for (const Subcommand& c : kSubcommands) {
    // Name and operands take one line and the summary the next, so a summary that wraps must carry
    // its own six-blank indent after the line break, as the one for "keys new" does.
    std::string head = "  " + std::string(c.name);
    if (!c.operandNames.empty()) head += " " + std::string(c.operandNames);
    out += head + "\n      " + std::string(c.summary) + "\n";
  }
  out += "\nOptions:\n";
  for (const Option& o : kOptions) {
    std::string names(o.longName);
    if (!o.shortName.empty()) names = std::string(o.shortName) + ", " + names;
    out += helpRow(names, 16, o.summary);
  }
  out +=
      "\n"
      "Settings come from the environment; the service reads them from\n"
      "/etc/corvane/corvane.env (an example is in /usr/share/doc/corvane/corvane.env):\n";
  for (const SettingVariable& v : settingVariables()) out += helpRow(v.name, 33, v.summary);
  out +=
      "\n"
      "Exit status: 0 done, 1 a check failed, 64 a bad argument or setting, 255 keybase is not\n"
      "signed in.\n";
  return out;
}

std::string versionText() {
  return "corvane " + std::string(base::kVersion) + "\n";
}

}  // namespace bot
