#!/usr/bin/env bash
# The README's rehearsal of the Fleet guide on the simulator, step by step as a person takes it:
# the app's sign-in through the simulator's pages, the code exchanged by hand with the app's
# secret, `corvane link` given the refresh token, and the bot commanding a car that takes only
# signed commands, through the proxy.
#   fleet_rehearsal.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source=$1 build=$2
for tool in curl jq; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
R=$(mktemp -d "${TMPDIR:-/tmp}/corvane-rehearsal.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM -- "-$p" 2>/dev/null || kill -TERM "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$R"
}
trap cleanup EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
# Waits up to 20 s for a command to succeed.
waitUntil() {
  local _
  for _ in $(seq 200); do "$@" && return 0; sleep 0.1; done
  return 1
}

setsid "$build/sim/tesla-sim" --scenario "$source/sim/tesla/scenario-fleet.json" \
  --port-file "$R/port" >"$R/sim.log" 2>&1 &
pids+=($!)
waitUntil test -s "$R/port" || { cat "$R/sim.log"; echo "FAIL: tesla-sim did not start"; exit 1; }
SIM=http://127.0.0.1:$(cat "$R/port")
export PATH="$build/sim:$PATH" KEYBASE_SIM_HOME="$R/keybase"
export CORVANE_LOG_FILE="$R/corvane.log" CORVANE_LOG_TEAM=
export CORVANE_TESLA_API_MODE=fleet CORVANE_TESLA_CLIENT_ID=family-app
export CORVANE_TESLA_API_URL="$SIM" CORVANE_TESLA_AUTH_URL="$SIM"
export CORVANE_TESLA_TOKEN_URL="$SIM/oauth2/v3/token"
export CORVANE_TESLA_LINK_REDIRECT_URI=https://family.example/callback
keybase sim init --user familybot >/dev/null
"$build/corvane" check >"$R/check.out" 2>&1 || { cat "$R/check.out"; fail "corvane check"; }

# corvane link prints the sign-in address and then waits for the refresh token on its input.
mkfifo "$R/link.in"
"$build/corvane" link family <"$R/link.in" >"$R/link.out" 2>&1 &
link=$!
exec 3>"$R/link.in"
signInAddress() { grep -o 'http://127\.0\.0\.1:[0-9]*/oauth2/v3/authorize?[^ ]*' "$R/link.out"; }
waitUntil signInAddress >/dev/null || { cat "$R/link.out"; echo "FAIL: no sign-in address"; exit 1; }
URL=$(signInAddress)

# The browser's part: the page, then the owner's credentials; it ends on the redirect URI.
curl -s -c "$R/cookies" "$URL" >"$R/page.html"
hidden() { sed -n "s/.*name=\"$1\" value=\"\([^\"]*\)\".*/\1/p" "$R/page.html"; }
ended=$(curl -s -b "$R/cookies" -o /dev/null -w '%{redirect_url}' "$URL" \
  --data-urlencode _csrf="$(hidden _csrf)" --data-urlencode transaction_id="$(hidden transaction_id)" \
  --data-urlencode identity=owner@example.com --data-urlencode credential=owner-pass-fleet)
[[ $ended == https://family.example/callback\?code=NA_* ]] || fail "the sign-in ended on \"$ended\""
CODE=$(sed -n 's/.*[?&]code=\([^&]*\).*/\1/p' <<<"$ended")

# The exchange by hand, with the app's secret that the bot never holds.
refresh=$(curl -s "$CORVANE_TESLA_TOKEN_URL" \
  --data-urlencode grant_type=authorization_code --data-urlencode client_id=family-app \
  --data-urlencode client_secret=family-secret --data-urlencode code="$CODE" \
  --data-urlencode audience=https://fleet-api.prd.na.vn.cloud.tesla.com \
  --data-urlencode redirect_uri=https://family.example/callback | jq -r .refresh_token)
[[ $refresh == NA_* ]] || fail "the code exchange gave no refresh token: $refresh"
echo "$refresh" >&3
exec 3>&-
wait "$link" || fail "corvane link exited with status $?"
grep -q '^Linked team family to the Tesla account\. ' "$R/link.out" ||
  { cat "$R/link.out"; fail "corvane link did not link the team"; }

# The chat: the bot lists the cars and honks the one that takes only signed commands.
(cd "$R" && exec setsid "$build/corvane" </dev/null >"$R/bot.out" 2>&1) &
pids+=($!)
listening() { keybase sim listeners | grep -q '"started":[1-9]'; }
waitUntil listening || { cat "$R/bot.out"; echo "FAIL: the bot does not listen"; exit 1; }
keybase sim post --from alice --team family '!cars' >/dev/null
keybase sim post --from alice --team family '!honk Comet' >/dev/null
replies=$(keybase sim wait --count 2 --method send --timeout 20 | jq -r .body) || true
for want in 'Name: Rocket' 'Name: Comet' "I've honked your horn!"; do
  grep -qF -- "$want" <<<"$replies" || fail "no \"$want\" in the replies: $replies"
done
requests=$(curl -s "$SIM/sim/requests" | jq -r '.[] | "\(.status) \(.method) \(.path)"')
grep -qx '200 POST /api/1/vehicles/5YJ3E1EA7KF317402/command/honk_horn' <<<"$requests" ||
  fail "Comet's honk did not go to the proxy by VIN: $requests"
exit $status
