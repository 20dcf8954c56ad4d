#!/usr/bin/env bash
# The demo console: runs build/corvane against the simulators in a fresh state folder and lets a
# person chat with it as a member of a Keybase team. Reads the person's messages from standard
# input, so `make demo < script.txt` prints a transcript; in a terminal it shows the bot's
# replies as they arrive, also while the person is typing.
set -euo pipefail

build=${CORVANE_BUILD:-${BUILD_DIR:-build}}
state=${CORVANE_DEMO_STATE:-demo-state}
root=$(cd "$(dirname "$0")/.." && pwd)
[ -d "$build" ] || { echo "No build folder $build: run \`make build\` first." >&2; exit 1; }
build=$(cd "$build" && pwd)
team=quillmoor.family
topic=general
user=alice

[ -x "$build/corvane" ] || { echo "No $build/corvane: run \`make build\` first." >&2; exit 1; }
command -v jq >/dev/null || { echo "The demo needs jq (apt-get install jq)." >&2; exit 1; }

rm -rf "$state"
mkdir -p "$state/keybase" "$state/bot"
state=$(cd "$state" && pwd)
export KEYBASE_SIM_HOME=$state/keybase
sims=$build/sim
[ -f "$sims/keybase" ] || sims=$build/sim/bin
export PATH=$sims:$PATH
kb=$sims/keybase

# A terminal on both ends gets the line editor below and colours; anything else a transcript.
interactive=false
if [ -t 0 ] && [ -t 1 ]; then interactive=true; fi
bold="" dim="" cyan="" green="" yellow="" off=""
if [ -t 1 ] && [ -z "${NO_COLOR:-}" ] && [ "${TERM:-dumb}" != dumb ]; then
  bold=$'\e[1m' dim=$'\e[2m' cyan=$'\e[36m' green=$'\e[32m' yellow=$'\e[33m' off=$'\e[0m'
fi

pids=()
sttySaved=""
cleanup() {
  trap - EXIT INT TERM
  [ -n "$sttySaved" ] && stty "$sttySaved" 2>/dev/null
  # The bot runs in a process group of its own, with the keybase programs it started.
  for p in "${pids[@]}"; do
    kill -TERM -- "-$p" 2>/dev/null || kill -TERM "$p" 2>/dev/null || true
  done
  wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'echo; exit 130' INT TERM

"$kb" sim init --user corvanebot >/dev/null

# Never Tesla's real service: without the simulator there is no demo.
if [ ! -x "$build/sim/tesla-sim" ]; then
  echo "No $build/sim/tesla-sim: run \`make build\` first." >&2
  exit 1
fi
# CORVANE_DEMO=signed (`make demo DEMO=signed`): Fleet mode with the bot's own key, made here and
# paired with Comet, a car that takes only signed commands; Rocket, an older Model S, gets REST
# commands. Otherwise the owner API's demo.
demo=${CORVANE_DEMO:-owner}
scenario=$root/sim/tesla/demo-scenario.json
case "$demo" in
  owner | "") ;;
  signed)
    mkdir -p "$state/keys"
    CORVANE_TESLA_APP_DOMAIN=family.example "$build/corvane" keys new "$state/keys" >"$state/keys.out"
    scenario=$state/scenario.json
    jq --rawfile key "$state/keys/public-key.pem" '.accounts[0].vehicles[0].enrolled_keys = [$key]' \
      "$root/sim/tesla/demo-signed-scenario.json" >"$scenario" ;;
  *) echo "Unknown demo \"$demo\": owner or signed." >&2; exit 2 ;;
esac
setsid "$build/sim/tesla-sim" --scenario "$scenario" --port 0 \
  --port-file "$state/tesla.port" >"$state/tesla-sim.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$state/tesla.port" ] && break; sleep 0.05; done
if [ ! -s "$state/tesla.port" ]; then
  echo "tesla-sim did not start:" >&2
  cat "$state/tesla-sim.out" >&2
  exit 1
fi
port=$(cat "$state/tesla.port")
export CORVANE_TESLA_AUTH_URL=http://127.0.0.1:$port
export CORVANE_TESLA_API_URL=http://127.0.0.1:$port
if [ "$demo" = signed ]; then
  export CORVANE_TESLA_API_MODE=fleet CORVANE_TESLA_CLIENT_ID=demo-app
  export CORVANE_TESLA_TOKEN_URL=http://127.0.0.1:$port/oauth2/v3/token
  export CORVANE_TESLA_KEY_FILE=$state/keys/private-key.pem CORVANE_TESLA_APP_DOMAIN=family.example
fi

# One request to the simulated Tesla cloud's control interface (bash's own /dev/tcp: no curl
# needed): METHOD PATH [JSON]; prints the reply's body.
simRequest() {
  local body=${3:-} reply
  exec 3<>"/dev/tcp/127.0.0.1/$port" || return 1
  printf '%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: %s\r\nConnection: close\r\n\r\n%s' \
    "$1" "$2" "${#body}" "$body" >&3
  reply=$(cat <&3)
  exec 3<&-
  printf '%s' "${reply#*$'\r\n\r\n'}"
}

# Puts a car of the demo account to sleep, as a real one does when left alone.
asleep() {  # NAME
  local id
  id=$(simRequest GET /sim/state | jq -r --arg name "$1" \
    '[.accounts[].vehicles[] | select(.display_name == $name) | .id_s] | first // empty')
  if [ -z "$id" ]; then echo "   No car called $1 in the simulated Tesla account."; return; fi
  simRequest POST /sim/vehicle "{\"id\":$id,\"patch\":{\"state\":\"asleep\"}}" >/dev/null
  echo "${dim}   ($1 has fallen asleep)${off}"
}

# The person's first message creates the team conversation; its id tells the bot's replies apart
# from its log lines.
conv=$("$kb" sim post --from "$user" --team "$team" --topic "$topic" --type join "" |
  jq -r .conversation_id)

(cd "$state/bot" && exec setsid "$build/corvane" >"$state/bot.out" 2>&1) &
pids+=($!)

# Who said what, so that a reaction or a deletion can name the message it is about. Only the
# first word is kept: the message may hold a password.
said=$state/said.json
echo '{}' >"$said"
remember() {  # ID SENDER TEXT
  local more=""
  [ "${3#* }" = "$3" ] || more=" ..."
  jq --arg id "$1" --arg from "$2" --arg text "${3%% *}$more" \
    '.[$id] = {from: $from, text: $text}' "$said" >"$said.new" && mv "$said.new" "$said"
}

# Prints what the bot did since last time: replies, reactions, deletions, and its log channel's
# lines, each kind set apart.
seen=0 news=""
fetchOutbox() {  # the new entries, formatted, into $news
  local out
  news=""
  out=$("$kb" sim outbox --since "$seen")
  [ -n "$out" ] || return 0
  news=$(jq -r --arg conv "$conv" --slurpfile said "$said" --arg bold "$bold" --arg dim "$dim" \
     --arg green "$green" --arg yellow "$yellow" --arg off "$off" '
    def about: ($said[0][.message_id | tostring]) as $m
      | if $m then "\($m.from)\u0027s message \"\($m.text)\"" else "message #\(.message_id)" end;
    if .method == "send" then
      if .conversation_id == $conv then
        "\($bold)\($green)corvane>\($off) " + (.body | gsub("\n"; "\n         "))
      else
        "\($dim)    log| " + (.body | gsub("\n"; "\n    log| ")) + $off
      end
    elif .method == "reaction" then "\($yellow)   * corvane reacted \(.body) to \(about)\($off)"
    elif .method == "delete" then "\($yellow)   * corvane deleted \(about)\($off)"
    elif .method == "edit" then "\($yellow)   * corvane edited \(about): \(.body)\($off)"
    else empty end' <<<"$out")
  seen=$(jq -s 'map(.seq) | max' <<<"$out")
}
showOutbox() { fetchOutbox; [ -z "$news" ] || printf '%s\n' "$news"; }

# Waits until the bot has been quiet for a moment, so a transcript shows every reply.
settle() {
  local quiet=0 before
  while [ "$quiet" -lt "${1:-6}" ]; do
    before=$seen
    sleep 0.25
    showOutbox
    if [ "$seen" = "$before" ]; then quiet=$((quiet + 1)); else quiet=0; fi
  done
}

help() {
  if [ "$demo" = signed ]; then
    cat <<HELP
${bold}Corvane demo, signed commands${off}: you are ${cyan}$user${off}, in the Keybase team $team (#$topic).
The bot speaks the Fleet API and signs its commands with its own key ($state/keys),
paired with Comet, a car that takes only signed commands; no proxy runs. Try:
  !auth token NA_demo-refresh   link the demo Tesla account
  !list   !honk   !unlock   !trunk front   !climate 22   !honk Rocket (an older car)
HELP
  else
    cat <<HELP
${bold}Corvane demo${off}: you are ${cyan}$user${off}, in the Keybase team $team (#$topic).
The bot runs against simulated Keybase and Tesla services. Try:
  !auth demo@example.com demo-pass-123   link the demo Tesla account
  !list   !honk Comet   !charge   !climate 70   !in 10s honk
HELP
  fi
  cat <<HELP
Console: /as NAME  speak as another member   /exploding TEXT  send it exploding
         /commands  the bot's commands       /wait SECONDS  for delayed replies
         /asleep CAR  the car falls asleep   /help  this text
         Ctrl-D or Ctrl-C  quit
Replies: CORVANE_REPLIES=clear make demo  for the plain replies (README, "Two ways of answering").
${dim}    log| lines are what the bot writes to its log channel.${off}
HELP
}

commandList() {
  "$kb" sim adverts | jq -r '
    if . == null then "   (the bot has not advertised its commands yet)"
    else .advertisements[].commands[]
      | "  !\(.name)" + (if .usage == "" then "" else " " + .usage end)
        + "  -  " + .description end'
}

post() {  # [--ephemeral] TEXT
  local id
  id=$("$kb" sim post --from "$user" --team "$team" --topic "$topic" "$@" | jq -r .id)
  remember "$id" "$user" "${!#}"
}

# Whether a line of input goes to the bot (and so may draw replies).
toBot() {
  case "$1" in
    "" | /exploding) return 1 ;;
    /exploding\ ?*) return 0 ;;
    /*) return 1 ;;
  esac
}

# One line of input, whatever the console makes of it.
handle() {
  local msg=$1
  case "$msg" in
    /help) help ;;
    /commands) commandList ;;
    /as\ ?*) user=${msg#/as }; echo "${dim}   (now speaking as $user)${off}" ;;
    /asleep\ ?*) asleep "${msg#/asleep }" ;;
    /wait\ *)
      local secs=${msg#/wait } end
      [[ $secs =~ ^[0-9]+$ ]] || { echo "   /wait takes whole seconds, e.g. /wait 5"; return; }
      end=$((SECONDS + secs))
      while [ $SECONDS -lt $end ]; do sleep 0.25; showOutbox; done ;;
    /exploding\ ?*) post --ephemeral -- "${msg#/exploding }" ;;
    /*) echo "   Unknown console command; /help lists them. (Bot commands start with !.)" ;;
    "") ;;
    *) post -- "$msg" ;;
  esac
}

# The line editor for a terminal. Unlike `read -e` it can put the prompt and what has been typed
# back after printing a reply that arrived meanwhile, such as a delayed command's.
prompt() { printf '%s%s%s>%s ' "$bold" "$cyan" "$user" "$off"; }
buf="" drawn=0
typed=()
drawLine() { prompt; printf '%s' "$buf"; drawn=$((${#user} + 2 + ${#buf})); }
clearLine() {
  local cols rows
  cols=$(tput cols 2>/dev/null || echo 80)
  rows=$(( drawn > 0 ? (drawn - 1) / cols : 0 ))
  [ "$rows" -gt 0 ] && printf '\e[%dA' "$rows"
  printf '\r\e[J'
}
editLine() {  # the line in $buf; fails at Ctrl-D on an empty line
  local ch seq rc hpos=${#typed[@]}
  buf=""
  drawLine
  while :; do
    rc=0
    IFS= read -rsn1 -d '' -t 0.3 ch || rc=$?
    if [ "$rc" -ne 0 ]; then
      [ "$rc" -gt 128 ] || { printf '\n'; return 1; }  # end of input
      fetchOutbox
      if [ -n "$news" ]; then clearLine; printf '%s\n' "$news"; drawLine; fi
      continue
    fi
    case "$ch" in
      $'\n' | $'\r') printf '\n'; [ -n "$buf" ] && typed+=("$buf"); return 0 ;;
      $'\x04') [ -z "$buf" ] && { printf '\n'; return 1; } ;;
      $'\x7f' | $'\b') buf=${buf%?}; clearLine; drawLine ;;
      $'\x15') buf=""; clearLine; drawLine ;;
      $'\x17') buf=${buf% }; buf=${buf%"${buf##* }"}; clearLine; drawLine ;;
      $'\x0c') printf '\e[H\e[2J'; drawLine ;;
      $'\e')
        seq=""
        while IFS= read -rsn1 -t 0.05 ch; do seq+=$ch; [[ $ch == [A-Za-z~] ]] && break; done
        case "$seq" in
          '[A' | 'OA')
            if [ "$hpos" -gt 0 ]; then
              hpos=$((hpos - 1)); buf=${typed[$hpos]}; clearLine; drawLine
            fi ;;
          '[B' | 'OB')
            if [ "$hpos" -lt ${#typed[@]} ]; then
              hpos=$((hpos + 1)); buf=${typed[$hpos]:-}; clearLine; drawLine
            fi ;;
        esac ;;
      $'\t') buf+=" "; printf ' '; drawn=$((drawn + 1)) ;;
      [[:cntrl:]] | "") ;;
      *) buf+=$ch; printf '%s' "$ch"; drawn=$((drawn + 1)) ;;
    esac
  done
}

help
sleep 0.5
settle 2
if $interactive; then
  sttySaved=$(stty -g)
  stty -echo -icanon
  while editLine; do
    handle "$buf"
    # Quick replies come before the next prompt; later ones are slipped in above it.
    if toBot "$buf"; then settle 2; fi
  done
else
  while IFS= read -r msg; do
    printf '%s%s%s>%s %s\n' "$bold" "$cyan" "$user" "$off" "$msg"
    handle "$msg"
    if toBot "$msg"; then settle; fi
  done
fi
settle
