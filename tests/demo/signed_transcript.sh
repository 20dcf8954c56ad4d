#!/usr/bin/env bash
# The demo console in its signed mode (`make demo DEMO=signed`), driven by a script: the bot
# links the account by refresh token and commands a car that takes only signed commands, with
# the key the console made and paired, and no proxy.
set -euo pipefail
console=$1 build=$2
state=$(mktemp -d "${TMPDIR:-/tmp}/corvane-demo.XXXXXX")
trap 'rm -rf "$state"' EXIT
out=$(printf '%s\n' '!auth token NA_demo-refresh' '!honk' '!unlock' '!climate 22' '!honk Rocket' |
  NO_COLOR=1 CORVANE_DEMO=signed CORVANE_BUILD="$build" CORVANE_DEMO_STATE="$state/demo" \
  timeout 120 "$console")
status=0
for want in 'Corvane demo, signed commands' 'alice> !auth token NA_demo-refresh' \
  "corvane> You're all set!" "corvane> I've honked your horn!" \
  'corvane> Your climate on and set to 22'; do
  grep -qF -- "$want" <<<"$out" || { echo "missing from the transcript: $want"; status=1; }
done
[ "$(grep -cF "corvane> I've honked your horn!" <<<"$out")" = 2 ] ||
  { echo "not both cars honked"; status=1; }
grep -qF 'There was an error' <<<"$out" && { echo "a command failed"; status=1; }
[ "$status" = 0 ] || printf '%s\n' "$out"
if pgrep -f "$state/" >/dev/null; then echo "processes left behind"; status=1; fi
exit $status
