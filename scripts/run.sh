#!/usr/bin/env bash
# Builds DERiredi and runs it in a fresh working directory under run/.
#
#   scripts/run.sh                      against the bundled game-server simulator
#   scripts/run.sh HOST:PORT PASSWORD   against a real game server
#
# The simulator's lines (what the game server receives) are shown with the
# prefix "gamesim| ". Type quit (or press Ctrl-C) to stop the service.
# Set QVIP to the address clients should connect to; against the simulator
# it defaults to 127.0.0.1. ACMODE sets the anti-cheat mode: against the
# simulator it defaults to 2 (required), so that its players without a
# working client are warned and kicked; against a real server to 1.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages

configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
root=$(pwd)
workdir="$root/run/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$workdir"

if [ $# -ge 2 ]; then
  host=${1%:*}
  port=${1##*:}
  [ "$port" = "$1" ] && port=27015
  password=$2
  qvip=${QVIP:-}
  acmode=${ACMODE:-1}
  simulator=""
else
  host=127.0.0.1
  port=${DERIREDI_SIM_PORT:-27015}
  password=sim-$RANDOM$RANDOM
  qvip=${QVIP:-127.0.0.1}
  acmode=${ACMODE:-2}
  simulator=yes
fi

cat >"$workdir/DERiredi.ini" <<INI
[Network]
HLHost=$host
HLPort=$port
RCONPass=$password
QVIP=$qvip
QVPort=${QVPORT:-13830}

[AntiCheat]
ACMode=$acmode
MaxOptFrags=20

[Blacklist]
ChAction=5
INI

cleanup() {
  if [ -n "${sim_pid:-}" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

if [ -n "$simulator" ]; then
  "$root/build/tools/deriredi-gamesim" --bind 127.0.0.1 --port "$port" --password "$password" \
    --scenario "$root/tools/gamesim/demo-scenario.txt" --report-interval 20 \
    > >(sed -u 's/^/gamesim| /') 2>&1 &
  sim_pid=$!
  sleep 0.3
fi

echo "Working directory: $workdir"
cd "$workdir"
"$root/build/deriredi"
