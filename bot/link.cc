#include "bot/link.h"

#include <unistd.h>

#include <cerrno>

#include "base/text.h"
#include "base/time_text.h"
#include "bot/command_line.h"
#include "bot/settings.h"
#include "bot/store.h"
#include "keybase/chat_client.h"
#include "os/fd_io.h"
#include "tesla/auth_token.h"
#include "tesla/link.h"

namespace bot {

namespace {

// The exit status of "keybase is not signed in", as for the bot itself.
constexpr int kSignedOutStatus = 255;
// A pasted address or token is a few kilobytes at most.
constexpr std::size_t kMaxLineBytes = std::size_t{16} * 1024;

void say(std::string_view text) {
  (void)os::writeAll(STDOUT_FILENO, text);
}

// Returns the status it is given, so that a caller can print and leave in one statement. Unlike
// base::fail, it makes no Result.
int fail(std::string_view text, int status = 1) {
  (void)os::writeAll(STDERR_FILENO, "corvane link: " + std::string(text) + "\n");
  return status;
}

// One line of standard input without its line end; nothing at the end of input before any byte.
std::optional<std::string> readLine() {
  std::string line;
  char c = 0;
  // The line may grow to one byte past the limit, 16385 bytes, and that extra byte is how runLink
  // tells a line that is too long from one that just fits. Reading byte by byte takes nothing
  // beyond the line end from standard input.
  while (line.size() <= kMaxLineBytes) {
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // A read error counts as the end of input. Bytes already read are still returned, so a last
    // line without a line end is accepted.
    if (n <= 0) return line.empty() ? std::nullopt : std::optional(line);
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

// What the browser ended on holds a query; a bare token is one word of a token's characters.
bool isAddress(std::string_view input) {
  // The "?" also catches an address pasted without its scheme, such as "host/callback?code=x".
  return input.find("://") != std::string_view::npos || input.find('?') != std::string_view::npos;
}

}  // namespace

int runLink(const std::vector<std::string>& operands) {
  const std::string& team = operands.at(0);
  const SettingsReading reading =
      readSettings(withSettingsFile(processEnvironment, std::string(kSettingsFile)));
  if (!reading.ok()) {
    std::string text;
    for (const SettingRead& v : reading.variables) {
      if (!v.problem.empty()) text += "corvane link: " + v.problem + "\n";
    }
    (void)os::writeAll(STDERR_FILENO, text);
    return kUsageStatus;
  }
  const Settings& s = reading.settings;

  const keybase::ChatClient client;
  if (!client.loggedIn()) {
    return fail(
        "keybase is not signed in, so nothing can be stored - sign in the bot's account first "
        "(keybase login) and run corvane link as the user the bot runs as",
        kSignedOutStatus);
  }
  auto signIn = tesla::beginBrowserSignIn(s.tesla, s.linkRedirectUri);
  if (!signIn) return fail("the sign-in address could not be made: " + signIn.error().message);

  const bool fleet = s.tesla.fleet.on;
  if (fleet) {
    say("Open this address in a browser and sign in to the Tesla account for team " + team +
        " with your Fleet app:\n\n" + signIn->url + "\n\nTesla then sends the browser to " +
        s.linkRedirectUri +
        "?code=... . The app's client secret, which the bot does not hold, turns that code into "
        "tokens: exchange it by hand as step 7 of \"Newer cars: the Fleet API and the signing "
        "proxy\" in the README shows.\n"
        "Paste the refresh_token of Tesla's reply (NA_... or EU_...) here and press Enter:\n");
  } else {
    say("Open this address in a browser and sign in to the Tesla account for team " + team +
        ":\n\n" + signIn->url + "\n\nTesla then sends the browser to " + s.linkRedirectUri +
        "?code=... . A browser does not open that address itself: copy it from the address bar or "
        "from the network tab of the browser's developer tools.\n"
        "Paste the whole address here (or a Tesla refresh token instead) and press Enter:\n");
  }
  const std::optional<std::string> line = readLine();
  if (!line)
    return fail("the input ended before an address or a token was given; nothing was stored");
  if (line->size() > kMaxLineBytes) {
    return fail("the line is longer than any address or token from Tesla; nothing was stored");
  }
  const std::string input(base::trim(*line));
  if (input.empty()) return fail("nothing was given; nothing was stored");

  base::Result<tesla::AuthToken> token = base::fail("");
  if (isAddress(input) && fleet) {
    return fail(
        "in Fleet mode the code in that address is exchanged with the app's client secret, which "
        "the bot does not hold; exchange it by hand (step 7 of \"Newer cars: the Fleet API and "
        "the signing proxy\" in the README) and paste the refresh_token of the reply; nothing "
        "was stored");
  }
  if (isAddress(input)) {
    token = tesla::finishBrowserSignIn(s.tesla, *signIn, input);
    if (!token) {
      return fail("Tesla's sign-in did not give a token: " + token.error().message +
                  "; nothing was stored. Run corvane link again and paste the address of that "
                  "same run.");
    }
  } else {
    auto seed = tesla::tokenFromRefreshToken(input, s.tesla);
    if (!seed) return fail(seed.error().message + "; nothing was stored");
    auto tesla = s.teslaClient(std::move(*seed), s.tesla);
    if (tesla) token = tesla->token();
    if (!tesla || !token) {
      return fail("Tesla did not take the refresh token: " +
                  (tesla ? token.error().message : tesla.error().message) + "; nothing was stored");
    }
  }

  const bool replacing = [&] {
    auto entry = client.kvGet(team, kNamespace, kTokenKey);
    return entry && !entry->EntryValue.empty();
  }();
  if (auto put = client.kvPut(team, kNamespace, kTokenKey, tesla::encodeAuthToken(*token)); !put) {
    return fail("storing the token in team " + team + " failed: " + put.error().message +
                " - check that the bot's keybase account is a member of that team");
  }
  std::string done = "Linked team " + team + " to the Tesla account" +
                     (replacing ? ", replacing its earlier link" : "") + ". ";
  done += token->Expiry.isZero()
              ? "Its access token does not expire"
              : "Its access token is valid until " + base::formatRfc3339(token->Expiry);
  done += token->RefreshToken.empty() ? " and there is no refresh token to renew it.\n"
                                      : "; the bot renews it with its refresh token.\n";
  if (!token->Issuer.empty()) done += "It is renewed at " + token->Issuer + ".\n";
  say(done);
  return 0;
}

}  // namespace bot
