#!/usr/bin/env bash
# Builds DERiredi and runs it in a fresh working directory under run/.
#
#   scripts/run.sh             against the bundled game-server simulator and
#                              a fresh blacklist service of its own
#   scripts/run.sh HOST:PORT   against a real game server; the RCON password
#                              comes from RCON_PASSWORD or is asked for
#
# Against the simulator, its lines (what the game server receives) are shown
# with the prefix "gamesim| " and the blacklist service's with "blacklist| ".
# The simulator's players carry simulated anti-cheat clients: most report
# and send drawn screenshots, one client is too old, one tampers with its
# screenshot, one stalls, one player has none (warned, then kicked in the
# required mode), and one is on the blacklist (reported, announced and put
# to a kick vote that passes). Type quit (or press Ctrl-C) to stop.
#
# QVIP sets the address clients are told to connect to (127.0.0.1 against
# the simulator); ACMODE the anti-cheat mode (2, required, against the
# simulator; 1 against a real server); CHACTION the blacklist measure (5,
# kick vote, against the simulator).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages

configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
root=$(pwd)
workdir="$root/run/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$workdir"
# The configuration and the key file hold passwords.
umask 077

# A TCP port on which nothing answers on this host.
free_tcp_port() {
  local port
  for _ in $(seq 1 200); do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  echo "no free TCP port found" >&2
  return 1
}

# Waits up to 10 s for a line holding $2 in the file $1; prints the line.
await_line() {
  for _ in $(seq 1 100); do
    if grep -m1 -- "$2" "$1" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  return 1
}

pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# Runs a program in the background with its output in $1, shown with the prefix $2.
start_shown() {
  local log=$1 prefix=$2
  shift 2
  "$@" >"$log" 2>&1 &
  pids+=($!)
  tail -n +1 -f "$log" --pid=$! 2>/dev/null | sed -u "s/^/$prefix/" &
  pids+=($!)
}

blacklist_section=""
anticheat_extra=""
if [ $# -ge 1 ]; then
  host=${1%:*}
  port=${1##*:}
  [ "$port" = "$1" ] && port=27015
  password=${RCON_PASSWORD:-}
  if [ -z "$password" ]; then
    read -r -s -p "RCON password of $host:$port: " password
    echo
  fi
  qvip=${QVIP:-}
  acmode=${ACMODE:-1}
  chaction=${CHACTION:-5}
  qvport=${QVPORT:-13830}
else
  host=127.0.0.1
  password=sim-$RANDOM$RANDOM
  qvip=${QVIP:-127.0.0.1}
  acmode=${ACMODE:-2}
  chaction=${CHACTION:-5}
  qvport=${QVPORT:-$(free_tcp_port)}

  # A blacklist service of the run's own, with one account and one listed
  # player of the demo's scenario, and the key file that lets the service
  # ask it.
  mkdir -p "$workdir/blacklist"
  blacklist_port=$(free_tcp_port)
  account=demo@example.org
  account_password=demo-$RANDOM$RANDOM
  cat >"$workdir/blacklist/blacklistd.ini" <<INI
[Server]
Address=127.0.0.1
Port=$blacklist_port
Database=blacklist.db
INI
  (cd "$workdir/blacklist" &&
    echo "$account_password" | "$root/build/tools/deriredi-blacklist" --config blacklistd.ini account add "$account" >/dev/null &&
    "$root/build/tools/deriredi-blacklist" --config blacklistd.ini record add 3100046 2026-11-28 wallhack net-demo >/dev/null &&
    "$root/build/tools/deriredi-blacklist" --config blacklistd.ini record add 3100046 2026-12-05 aimbot \
      20261205_3100046_13040dwin_net-demo5A0F3C21.jpg >/dev/null)
  "$root/build/tools/deriredi-keyfile" --email "$account" --network-id DEMO --password "$account_password" \
    --key-number $((1 + RANDOM)) --output "$workdir/bl-qv.key" >/dev/null
  # The demo's HLTV proxy is left alone, as an operator would do.
  anticheat_extra="BlindList=/HLTV/"
  blacklist_section="BlacklistUrl=http://127.0.0.1:$blacklist_port/dbrequest.php
BlacklistPage=http://127.0.0.1:$blacklist_port/"

  pushd "$workdir/blacklist" >/dev/null
  start_shown "$workdir/blacklist/blacklistd.log" "blacklist| " "$root/build/tools/deriredi-blacklistd" \
    --config blacklistd.ini
  popd >/dev/null
  if ! await_line "$workdir/blacklist/blacklistd.log" "listening on" >/dev/null; then
    echo "The blacklist service did not start:" >&2
    cat "$workdir/blacklist/blacklistd.log" >&2
    exit 1
  fi

  # The simulator takes a free port of its own, so the demo never polls
  # whatever else listens on this host.
  start_shown "$workdir/gamesim.log" "gamesim| " "$root/build/tools/deriredi-gamesim" --bind 127.0.0.1 --port 0 \
    --password "$password" --scenario "$root/tools/gamesim/demo-scenario.txt" --report-interval 20
  if ! listening=$(await_line "$workdir/gamesim.log" "listening on 127.0.0.1:"); then
    echo "The game-server simulator did not start:" >&2
    cat "$workdir/gamesim.log" >&2
    exit 1
  fi
  port=${listening##*127.0.0.1:}
  port=${port%%[!0-9]*}
fi

cat >"$workdir/DERiredi.ini" <<INI
[Network]
HLHost=$host
HLPort=$port
RCONPass=$password
QVIP=$qvip
QVPort=$qvport

[AntiCheat]
ACMode=$acmode
MaxOptFrags=20
$anticheat_extra

[Blacklist]
ChAction=$chaction
$blacklist_section
INI

echo "Working directory: $workdir"
echo "Screenshots and galleries: $workdir/<yyyymmdd>/index.htm"
cd "$workdir"
"$root/build/deriredi"
