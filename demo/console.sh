#!/usr/bin/env bash
# The demo console: runs build/corvane against the simulators in a fresh state folder and lets a
# person chat with it as a member of a Keybase team. Reads the person's messages from standard
# input, so `make demo < script.txt` prints a transcript.
set -euo pipefail

build=${CORVANE_BUILD:-build}
state=${CORVANE_DEMO_STATE:-demo-state}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
team=quillmoor.family
topic=general
user=alice

rm -rf "$state"
mkdir -p "$state/keybase" "$state/bot"
state=$(cd "$state" && pwd)
export KEYBASE_SIM_HOME=$state/keybase
sims=$build/sim
[ -f "$sims/keybase" ] || sims=$build/sim/bin
export PATH=$sims:$PATH
kb=$sims/keybase

pids=()
cleanup() {
  trap - EXIT INT TERM
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$kb" sim init --user corvanebot >/dev/null

if [ -x "$build/sim/tesla-sim" ] && [ -f "$root/sim/tesla/demo-scenario.json" ]; then
  "$build/sim/tesla-sim" --scenario "$root/sim/tesla/demo-scenario.json" --port 0 \
    --port-file "$state/tesla.port" >"$state/tesla-sim.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$state/tesla.port" ] && break; sleep 0.05; done
  port=$(cat "$state/tesla.port")
  export CORVANE_TESLA_AUTH_URL=http://127.0.0.1:$port
  export CORVANE_TESLA_API_URL=http://127.0.0.1:$port
fi

# The person's first message creates the team conversation; its id tells the bot's replies apart
# from its log lines.
conv=$("$kb" sim post --from "$user" --team "$team" --topic "$topic" --type join "" |
  sed -n 's/.*"conversation_id":"\([0-9a-f]*\)".*/\1/p')

(cd "$state/bot" && exec "$build/corvane" >"$state/bot.out" 2>&1) &
pids+=($!)

# Shows what the bot did, as it happens.
seen=0
show_outbox() {
  local out
  out=$("$kb" sim outbox --since "$seen")
  [ -n "$out" ] || return 0
  jq -r --arg conv "$conv" '
    if .method == "send" then
      (if .conversation_id == $conv then "corvane> " else "    log| " end)
        + (.body | gsub("\n"; "\n         "))
    elif .method == "reaction" then "   (corvane reacted \(.body) to message #\(.message_id))"
    elif .method == "delete" then "   (corvane deleted message #\(.message_id))"
    else empty end' <<<"$out"
  seen=$(jq -s 'map(.seq) | max' <<<"$out")
}

cat <<HELP
Corvane demo: you are $user in the team $team (#$topic). Type a message for the bot, e.g.
  !auth demo@example.com demo-pass-123     link the simulated Tesla account
  !list   !honk   !charge   !climate 70   !in 10s honk
Console commands: /as NAME (speak as another member), /wait SECONDS, /help. Ctrl-D quits.
HELP

# Waits until the bot has been quiet for a moment, so a transcript shows every reply.
settle() {
  local quiet=0 before
  while [ "$quiet" -lt "${1:-6}" ]; do
    before=$seen
    sleep 0.25
    show_outbox
    if [ "$seen" = "$before" ]; then quiet=$((quiet + 1)); else quiet=0; fi
  done
}

sleep 0.5
settle 2
while IFS= read -r -e -p "$user> " msg || { echo; false; }; do
  [ -t 0 ] || printf '%s> %s\n' "$user" "$msg"
  case "$msg" in
    /help) echo "Console commands: /as NAME, /wait SECONDS, /help. Ctrl-D quits." ;;
    /as\ *) user=${msg#/as }; echo "   (now speaking as $user)" ;;
    /wait\ *) end=$((SECONDS + ${msg#/wait })); while [ $SECONDS -lt $end ]; do sleep 0.25; show_outbox; done ;;
    "") ;;
    *) "$kb" sim post --from "$user" --team "$team" --topic "$topic" -- "$msg" >/dev/null
       settle ;;
  esac
done
settle
