#!/usr/bin/env bash
# Measures the CPU time the service uses while it runs against the game-server
# simulator: after start-up it spends nearly all its time waiting between
# polls. Prints the CPU time of the service for the run and per minute.
#
#   bench/idle_cpu.sh [SECONDS]      (default 60; needs a build in build/)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
root=$(pwd)
work=$(mktemp -d)
trap 'kill $sim_pid $service_pid 2>/dev/null || true; rm -rf "$work"' EXIT

"$root/build/tools/deriredi-gamesim" --bind 127.0.0.1 --port 0 --password bench --players 8 --quiet \
  >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do grep -q 'listening on' "$work/sim.out" && break; sleep 0.1; done
port=$(grep -o 'listening on 127.0.0.1:[0-9]*' "$work/sim.out" | cut -d: -f2)

cat >"$work/DERiredi.ini" <<INI
[Network]
HLHost=127.0.0.1
HLPort=$port
RCONPass=bench
QVIP=127.0.0.1
QVPort=$(( 20000 + RANDOM % 20000 ))
INI
(cd "$work" && exec "$root/build/deriredi" </dev/null >"$work/service.out") &
service_pid=$!
sleep 2  # start-up and the first poll are not idle time
ticks() { awk '{print $14 + $15}' "/proc/$service_pid/stat"; }
start=$(ticks)
sleep "$seconds"
end=$(ticks)
hz=$(getconf CLK_TCK)
awk -v t=$((end - start)) -v hz="$hz" -v s="$seconds" \
  'BEGIN { ms = t * 1000 / hz; printf "service CPU time: %.0f ms in %d s (%.1f ms per minute, %.4f%% of one core)\n", ms, s, ms * 60 / s, ms / (s * 10) }'
grep -c 'ERROR' "$work/service.out" >/dev/null && echo "note: the service reported errors:" && grep 'ERROR' "$work/service.out" | head -3 || true
