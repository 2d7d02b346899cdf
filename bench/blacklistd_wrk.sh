#!/usr/bin/env bash
# Load test of the blacklist server (deriredi-blacklistd) with wrk, on
# 127.0.0.1 only: queries of 32 WON IDs each (16 listed, 16 not, every
# reply the same size) against a database of 100,000 listed ids, over
# kept-alive connections as the querying service uses them. Then the same
# load against a fixed reply of the same size from the same server
# (/bench-static), the ceiling of the HTTP side alone; then the queries
# paced to a fixed rate (RATE, default 5000 per second), for the latency at
# that load rather than at saturation. Prints requests per second, latency
# percentiles, the server's CPU time per query and its resident memory.
#
#   bench/blacklistd_wrk.sh [SECONDS]   (default 60; needs a build in build/)
#   CONNECTIONS=32 THREADS=2 SERVER_THREADS=2 RATE=5000 bench/blacklistd_wrk.sh 10
#   (wrk connections and threads, server threads, paced rate)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
connections=${CONNECTIONS:-32}
threads=${THREADS:-2}
rate=${RATE:-5000}
root=$(pwd)
bin="$root/build/tools"
command -v wrk >/dev/null || { echo "wrk is missing: apt-get install wrk" >&2; exit 1; }
[ -x "$bin/deriredi-blacklistd" ] || { echo "build first: build/tools/deriredi-blacklistd is missing" >&2; exit 1; }

work=$(mktemp -d)
server_pid=""
sampler_pid=""
cleanup() {
  [ -n "$sampler_pid" ] && kill "$sampler_pid" 2>/dev/null || true
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== preparing 100,000 listed ids in $work"
awk 'BEGIN { print "won_id,date,reason,source";
             for (i = 0; i < 100000; i++) printf "%d,2026-01-%02d,wallhack,net-%d\n", 1000000 + i, 1 + i % 28, i % 10 }' \
  >"$work/records.csv"
cat >"$work/blacklistd.ini" <<INI
[Server]
Address=127.0.0.1
Port=0
Database=$work/bench.db
Threads=${SERVER_THREADS:-2}
[Limits]
MaxConnections=1024
MaxConnectionsPerAddress=1024
QueriesPerMinute=0
INI
admin() { "$bin/deriredi-blacklist" --config "$work/blacklistd.ini" "$@"; }
admin import "$work/records.csv"
echo "bench-password" | admin account add bench@example.org >/dev/null

"$bin/deriredi-blacklistd" --config "$work/blacklistd.ini" --bench-static-reply 640 >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q 'listening on' "$work/server.log" && break; sleep 0.1; done
port=$(grep -o 'listening on 127.0.0.1:[0-9]*' "$work/server.log" | cut -d: -f2)
[ -n "$port" ] || { echo "the server did not start:"; cat "$work/server.log"; exit 1; }

# 1000 different queries, cycled; ids 1000000.. are listed, 2000000.. are not.
cat >"$work/query.lua" <<'LUA'
local paths = {}
for p = 0, 999 do
  local ids = {}
  for i = 0, 15 do
    ids[#ids + 1] = tostring(1000000 + ((p * 32 + i) * 7919) % 100000)
    ids[#ids + 1] = tostring(2000000 + ((p * 32 + i) * 7919) % 100000)
  end
  paths[#paths + 1] = "/dbrequest.php?tool=DERiredi&name=bench@example.org&pw=bench-password&ids=" .. table.concat(ids, ",")
end
local headers = { ["Content-Type"] = "text/html", ["Accept"] = "text/html, */*",
                  ["User-Agent"] = "Mozilla/3.0 (compatible; Indy Library)" }
local n = 0
request = function()
  n = n + 1
  return wrk.format("GET", paths[n % #paths + 1], headers)
end
LUA
sed -e 's|paths\[n % #paths + 1\]|"/bench-static"|' "$work/query.lua" >"$work/static.lua"
# The same queries paced: each of 64 connections waits between a reply and
# its next request so that together they offer about $rate queries per
# second (the wait is shortened by the 2 ms a round trip and wrk's timer
# take on this machine; the rate reached is printed).
paced_connections=64
paced_wait=$(( paced_connections * 1000 / rate - 2 ))
{ cat "$work/query.lua"; echo "delay = function() return $(( paced_wait > 0 ? paced_wait : 0 )) end"; } >"$work/paced.lua"

sample_ids="$(seq -s, 1000000 1000015),$(seq -s, 2000000 2000015)"
curl -s -o "$work/sample.txt" \
  "http://127.0.0.1:$port/dbrequest.php?tool=DERiredi&name=bench@example.org&pw=bench-password&ids=$sample_ids"
[ "$(wc -c <"$work/sample.txt")" = 640 ] || { echo "unexpected reply:"; cat "$work/sample.txt"; exit 1; }
[ "$(curl -s "http://127.0.0.1:$port/bench-static" | wc -c)" = 640 ] || { echo "unexpected static reply"; exit 1; }

rss_kib() { awk '/^VmRSS/ { print $2 }' "/proc/$server_pid/status"; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$server_pid/stat"; }
run_wrk() {  # SCRIPT SECONDS OUTPUT [CONNECTIONS]
  wrk -t"$threads" -c"${4:-$connections}" -d"$2s" --latency -s "$work/$1" "http://127.0.0.1:$port" >"$3"
}
summary() {  # OUTPUT
  awk '/Requests\/sec/ { rps = $2 } /^ +50%/ { p50 = $2 } /^ +99%/ { p99 = $2 }
       /Non-2xx/ { bad = $NF } /Socket errors/ { errors = $0 }
       END { printf "%10s req/s   p50 %-9s p99 %-9s%s%s\n", rps, p50, p99,
             bad ? "   NON-2XX: " bad : "", errors ? "   " errors : "" }' "$1"
}

# Long enough for every worker's database connection to have read the
# pages the queries touch.
echo "== warm-up (5 s)"
run_wrk query.lua 5 "$work/warmup.txt"
rss_start=$(rss_kib)
ticks_start=$(cpu_ticks)
answered_start=$(grep -c 'query .*result=ok' "$work/server.log" || true)
( while sleep 1; do rss_kib >>"$work/rss.txt" 2>/dev/null || break; done ) &
sampler_pid=$!
echo "== queries of 32 ids, ${seconds} s, $connections connections, $threads wrk threads"
run_wrk query.lua "$seconds" "$work/query.txt"
kill "$sampler_pid" 2>/dev/null || true
sampler_pid=""
rss_end=$(rss_kib)
ticks=$(( $(cpu_ticks) - ticks_start ))
answered=$(( $(grep -c 'query .*result=ok' "$work/server.log") - answered_start ))
rss_max=$(sort -n "$work/rss.txt" | tail -1)
echo "== fixed reply of the same size (640 bytes), ${seconds} s"
run_wrk static.lua "$seconds" "$work/static.txt"
echo "== queries paced to about $rate per second, ${seconds} s"
run_wrk paced.lua "$seconds" "$work/paced.txt" "$paced_connections"

echo
echo "results (2 cores shared by wrk and the server):"
printf "  blacklist query   "; summary "$work/query.txt"
printf "  fixed reply       "; summary "$work/static.txt"
printf "  paced queries     "; summary "$work/paced.txt"
awk -v t="$ticks" -v n="$answered" -v hz="$(getconf CLK_TCK)" 'BEGIN {
  printf "  server CPU time per query: %.0f us (%d queries answered ok in the run)\n", t * 1e6 / hz / (n ? n : 1), n }'
echo "  server memory during the query run: ${rss_start} KiB after warm-up, ${rss_end} KiB at the end, ${rss_max:-?} KiB at most"
echo "  server memory every 10 s (KiB): $(awk 'NR % 10 == 0 { printf "%s ", $1 }' "$work/rss.txt")"
echo "  queries refused or failed (access log): $(grep ' query ' "$work/server.log" | grep -vc 'result=ok' || true)"
