#!/usr/bin/env bash
# The demo console driven by a script, as `make demo < script.txt` is: the transcript must show
# the person's lines and the bot's answers.
set -euo pipefail
console=$1 build=$2
state=$(mktemp -d "${TMPDIR:-/tmp}/corvane-demo.XXXXXX")
trap 'rm -rf "$state"' EXIT
out=$(printf '%s\n' '!list' '!auth demo@example.com demo-pass-123' '!honk Comet' '!in 1s flash' \
  '/wait 3' | NO_COLOR=1 CORVANE_BUILD="$build" CORVANE_DEMO_STATE="$state/demo" timeout 120 "$console")
status=0
for want in 'alice> !list' 'corvane> You are not authenticated.' "corvane> You're all set!" \
  "corvane> I've honked your horn!" 'corvane> I will run flash at ' "corvane> I've flashed your lights!" \
  'Token created for alice'; do
  grep -qF -- "$want" <<<"$out" || { echo "missing from the transcript: $want"; status=1; }
done
[ "$status" = 0 ] || printf '%s\n' "$out"
# Nothing may be left running once the console has ended.
if pgrep -f "$state/" >/dev/null; then echo "processes left behind"; status=1; fi
exit $status
