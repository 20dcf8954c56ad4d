#!/usr/bin/env bash
# A family's evening with the plain replies (CORVANE_REPLIES=clear), through the demo console: a
# honk to a car that has fallen asleep, an unlock, a typing mistake, !help, a delayed charge
# listed and cancelled. The transcript must show each answer as a family reads it.
set -euo pipefail
console=$1 build=$2
state=$(mktemp -d "${TMPDIR:-/tmp}/corvane-evening.XXXXXX")
trap 'rm -rf "$state"' EXIT
out=$(printf '%s\n' '/exploding !auth demo@example.com demo-pass-123' '/asleep Rocket' \
  '!honk Rocket' '!unlock comet' '!hnok' '!help' '!in 30m startcharge Rocket' '!pending' \
  '!cancel 1' '!pending' |
  NO_COLOR=1 CORVANE_REPLIES=clear CORVANE_BUILD="$build" CORVANE_DEMO_STATE="$state/demo" \
    timeout 120 "$console")
status=0
for want in \
  "corvane> You're all set! This team is linked to the Tesla account: !list shows its cars. I deleted your message, as it held a password." \
  '(Rocket has fallen asleep)' \
  'corvane> Rocket is asleep, and I did not wake it. Wake it in the Tesla app, then try again.' \
  "corvane> I've unlocked Comet." \
  "corvane> I don't know that command (did you mean !honk?). Send !help for the list." \
  'corvane> Commands:' \
  '!cancel 2: Cancel a delayed command' \
  'corvane> I will run startcharge Rocket at ' \
  '(delayed command #1; !cancel 1 cancels it).' \
  '#1 startcharge Rocket, at ' \
  'corvane> Cancelled delayed command #1 (startcharge Rocket).' \
  'corvane> No delayed commands are waiting in this team.'; do
  grep -qF -- "$want" <<<"$out" || { echo "missing from the transcript: $want"; status=1; }
done
# The operator's channel hears of nothing here: every answer told the family what to do.
if grep -q 'log| .*@everyone' <<<"$out"; then echo "a line paged the operators"; status=1; fi
[ "$status" = 0 ] || printf '%s\n' "$out"
if pgrep -f "$state/" >/dev/null; then echo "processes left behind"; status=1; fi
exit $status
