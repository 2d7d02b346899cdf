#!/usr/bin/env bash
# Hostile load against the real service on 127.0.0.1, measured.
#
# Starts the game-server simulator (honest players whose clients report every
# 5 s, and one player without a client) and the service in the required mode
# in a temporary directory, then runs phases of hostile load with
# deriredi-hostile:
#
#   baseline    nothing hostile
#   udp-junk    20,000 datagrams at the service's RCON socket: random bytes,
#               forged RCON replies, forged split-reply fragments
#   udp-flood   junk at about 1.6 MB/s from other loopback ports
#   tcp-silent  1,000 client connections that send nothing
#   tcp-random  1,000 client connections that send random bytes
#   tcp-slow    1,000 uploads that send the greeting, read the start key and
#               then trickle a byte every 10 s, never completing
#   udp-spoof   (only with --spoof) forged replies and junk that claim to
#               come from the game server's own address, through a raw socket
#   after       nothing hostile
#   quit        "quit" on the console while 300 more slow uploads are held
#
# Throughout, the service's memory (VmRSS, VmHWM) and thread count are
# sampled every 100 ms. The summary shows per phase the status polls the
# simulator received and answered, the honest clients' reports answered
# and refused, and at the end the quit latency, the log checks and whether
# the goals are met (RSS under 64 MiB, threads under 300, every honest
# report answered, every line that belongs in the day's log there).
#
#   bench/hostile_load.sh [--quick] [--udp-only] [--spoof] [--flood-seconds S]
#                         [--slow-seconds S] [--service BINARY] [--keep]
#
#   --quick           short phases (about 2 minutes instead of 6)
#   --udp-only        baseline, udp-junk, udp-flood (udp-spoof) and after only
#   --spoof           add the udp-spoof phase (needs root or CAP_NET_RAW)
#   --flood-seconds   length of the udp-flood phase
#   --slow-seconds    length of the tcp-slow phase
#   --service BINARY  run another build of the service (for example one of an
#                     earlier commit, for a before-and-after figure)
#   --keep            keep the working directory and print its path
#
# A before-and-after figure for one change: build the commit before it in a
# directory of its own and run the same phases against both, for example
#   mkdir -p build-before/src && git archive COMMIT^ | tar -x -C build-before/src
#   cmake -S build-before/src -B build-before/obj -G Ninja -DBUILD_TESTING=OFF -DDERIREDI_BENCH=OFF
#   ninja -C build-before/obj deriredi
#   bench/hostile_load.sh --udp-only --flood-seconds 110 --service build-before/obj/deriredi
#
# Needs a Linux /proc. Builds build/ (plain) when the programs are missing.
# Every load goes to 127.0.0.1 only; every phase and wait is bounded.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

quick=0 udp_only=0 spoof=0 keep=0 service_bin="" flood_seconds="" slow_seconds=""
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1 ;;
    --udp-only) udp_only=1 ;;
    --spoof) spoof=1 ;;
    --keep) keep=1 ;;
    --flood-seconds) flood_seconds=$2; shift ;;
    --slow-seconds) slow_seconds=$2; shift ;;
    --service) service_bin=$(realpath "$2"); shift ;;
    *) echo "usage: $0 [--quick] [--udp-only] [--spoof] [--flood-seconds S] [--slow-seconds S] [--service BINARY] [--keep]" >&2
       exit 2 ;;
  esac
  shift
done

# Phase lengths in seconds. A status poll comes about every 21.5 s, so the
# full phases each see one or more; the silent phase outlasts the service's
# 60 s idle time-out (and its 15 s limit for a client's first lines many
# times over), the slow one the 100 s after which the service warns a
# player whose client has gone silent.
if [ $quick = 1 ]; then
  baseline=10 junk=8 flood=${flood_seconds:-20} silent=12 random=10 slow=${slow_seconds:-20} spoofed=8 after=10
else
  baseline=22 junk=22 flood=${flood_seconds:-66} silent=66 random=22 slow=${slow_seconds:-130} spoofed=44 after=24
fi
for n in "$flood" "$slow"; do
  case $n in '' | *[!0-9]*) echo "phase lengths are whole seconds" >&2; exit 2 ;; esac
  [ "$n" -ge 1 ] && [ "$n" -le 600 ] || { echo "phase lengths are 1 to 600 s" >&2; exit 2; }
done

if [ ! -x build/tools/deriredi-hostile ] || [ ! -x build/tools/deriredi-gamesim ] ||
   { [ -z "$service_bin" ] && [ ! -x build/deriredi ]; }; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  ninja -C build deriredi deriredi-gamesim deriredi-hostile >/dev/null
fi
service_bin=${service_bin:-$root/build/deriredi}
hostile=$root/build/tools/deriredi-hostile

work=$(mktemp -d)
sim_pid="" service_pid="" sampler_pid="" load_pid=""
cleanup() {
  for pid in $load_pid $sampler_pid $service_pid $sim_pid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ $keep = 1 ]; then echo "working directory kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

now_ms() { date +%s%3N; }
say() { printf '%s  %s\n' "$(date +%T)" "$*"; }
alive() { kill -0 "$service_pid" 2>/dev/null; }

# --- The simulator and the service --------------------------------------------

cat >"$work/scenario.txt" <<'EOF'
at 0 join "Honest One" 1284734 198.51.100.7:27005 5 client=honest
at 0 join "Honest Two" 2750011 198.51.100.8:27005 8 client=honest
at 0 join "Honest Three" 555001 198.51.100.10:27005 3 client=honest
at 0 join "NoClient" 3100044 198.51.100.13:27005 2
EOF
password=hostile-$RANDOM$RANDOM
"$root/build/tools/deriredi-gamesim" --bind 127.0.0.1 --port 0 --password "$password" \
  --scenario "$work/scenario.txt" --report-interval 5 >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do grep -q 'listening on' "$work/sim.out" && break; sleep 0.1; done
sim_port=$(grep -o 'listening on 127.0.0.1:[0-9]*' "$work/sim.out" | cut -d: -f2)
[ -n "$sim_port" ] || { echo "the simulator did not start:"; cat "$work/sim.out"; exit 1; }

# A free port for the client service: one that nothing listens on now.
qv_port=""
for _ in $(seq 50); do
  candidate=$((20000 + RANDOM % 20000))
  if ! (exec 9<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then qv_port=$candidate; break; fi
done
[ -n "$qv_port" ] || { echo "no free TCP port found"; exit 1; }

cat >"$work/DERiredi.ini" <<INI
[Network]
HLHost=127.0.0.1
HLPort=$sim_port
RCONPass=$password
QVIP=127.0.0.1
QVPort=$qv_port

[AntiCheat]
ShotsDir=shots
ACMode=2

[Blacklist]
ChAction=0
BlacklistUrl=http://127.0.0.1:9/dbrequest.php
INI
mkfifo "$work/console"
exec 3<>"$work/console"
(cd "$work" && exec 3>&- && LC_ALL=C exec "$service_bin" <"$work/console" >"$work/service.out" 2>&1) &
service_pid=$!

# --- Sampling -----------------------------------------------------------------

echo start >"$work/phase"
sample() {
  local rss hwm threads key value _ phase
  for ((i = 0; i < 20000; i++)); do  # at most about 33 minutes
    [ -r "/proc/$service_pid/status" ] || break
    rss="" hwm="" threads=""
    while read -r key value _; do
      case $key in VmRSS:) rss=$value ;; VmHWM:) hwm=$value ;; Threads:) threads=$value ;; esac
    done <"/proc/$service_pid/status" 2>/dev/null || break
    read -r phase <"$work/phase" || true
    [ -n "$phase" ] || phase=unknown  # read while the mark was rewritten
    [ -n "$rss" ] && echo "$phase $rss $hwm $threads" >>"$work/samples"
    sleep 0.1
  done
}
sample &
sampler_pid=$!

# Phase marks: name, then line counts of the simulator's output, the
# service's console and the day's log at the phase's start.
day_log() { ls "$work"/shots/*/log.txt 2>/dev/null | head -1 || true; }
lines_of() { if [ -n "$1" ] && [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi; }
phases=()
mark() {
  echo "$1" >"$work/phase"
  echo "$1 $(lines_of "$work/sim.out") $(lines_of "$work/service.out") $(lines_of "$(day_log)") $(now_ms)" \
    >>"$work/marks"
  phases+=("$1")
  say "phase $1"
}

# Waits for the first answered poll and a report of every honest client.
mark start
for _ in $(seq 300); do
  [ "$(grep -c '(honest): NOP' "$work/sim.out" || true)" -ge 3 ] && break
  alive || break
  sleep 0.1
done
alive || { echo "the service ended at start-up:"; cat "$work/service.out"; exit 1; }
grep -q 'rcon from .*: sv_contact' "$work/sim.out" || { echo "no answered poll:"; tail "$work/sim.out"; exit 1; }

# The service's RCON socket: its only UDP socket.
rcon_port=""
inodes=$(ls -l "/proc/$service_pid/fd" 2>/dev/null | grep -o 'socket:\[[0-9]*\]' | tr -dc '0-9\n' || true)
for inode in $inodes; do
  hex=$(awk -v inode="$inode" '$10 == inode { split($2, a, ":"); print a[2] }' "/proc/$service_pid/net/udp")
  [ -n "$hex" ] && rcon_port=$((16#$hex)) && break
done
[ -n "$rcon_port" ] || { echo "cannot find the service's UDP port"; exit 1; }
say "simulator on UDP $sim_port, service: RCON socket UDP $rcon_port, clients TCP $qv_port, pid $service_pid"

# --- Phases -------------------------------------------------------------------

run_load() { "$hostile" "$@" 2>&1 | sed 's/^/    /' | tee -a "$work/load.out"; }

mark baseline
sleep "$baseline"

mark udp-junk
run_load udp-junk "$rcon_port" --count 20000 --seconds "$junk" --sources 16

mark udp-flood
run_load udp-flood "$rcon_port" --rate 1600000 --seconds "$flood" --sources 16

if [ $udp_only = 0 ]; then
  mark tcp-silent
  run_load tcp-silent "$qv_port" --count 1000 --seconds "$silent" --from-addresses 4 --reopen 1

  mark tcp-random
  run_load tcp-random "$qv_port" --count 1000 --seconds "$random" --from-addresses 4 --reopen 1

  mark tcp-slow
  run_load tcp-slow "$qv_port" --count 1000 --seconds "$slow" --trickle-ms 10000 --from-addresses 4 --reopen 1
fi

if [ $spoof = 1 ]; then
  mark udp-spoof
  run_load udp-junk "$rcon_port" --count $((spoofed * 50)) --seconds "$spoofed" --spoof-from "$sim_port"
fi

mark after
sleep "$after"

# quit while the service holds slow uploads (as many as it lets in).
mark quit
quit_ms=""
if [ $udp_only = 0 ]; then
  "$hostile" tcp-slow "$qv_port" --count 300 --seconds 20 --trickle-ms 1000 --from-addresses 10 \
    >"$work/quit-load.out" 2>&1 &
  load_pid=$!
  sleep 3
fi
if alive; then
  t0=$(now_ms)
  echo quit >&3
  for ((i = 0; i < 1000; i++)); do alive || break; sleep 0.01; done  # at most 10 s
  if alive; then
    say "the service is still running 10 s after quit; stopping it"
    kill -KILL "$service_pid" 2>/dev/null || true
  else
    quit_ms=$(($(now_ms) - t0))
  fi
fi
wait "$service_pid" 2>/dev/null && service_status=0 || service_status=$?
if [ -n "$load_pid" ]; then
  wait "$load_pid" 2>/dev/null || true
  load_pid=""
  sed 's/^/    /' "$work/quit-load.out"
fi
sleep 0.3
kill "$sampler_pid" 2>/dev/null || true
wait "$sampler_pid" 2>/dev/null || true
sampler_pid=""
echo end >"$work/phase"
echo "end $(lines_of "$work/sim.out") $(lines_of "$work/service.out") $(lines_of "$(day_log)") $(now_ms)" \
  >>"$work/marks"

# --- Summary ------------------------------------------------------------------

log=$(day_log)
tr -d '\r' <"${log:-/dev/null}" >"$work/log.lf" 2>/dev/null || : >"$work/log.lf"
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

echo
echo "=== Summary (service: $service_bin) ==="
echo "status: status requests the simulator received; answered: of them, answered (the advertisement"
echo "follows each answered status); lost: replies that never arrived (the next poll came first);"
echo "max-gap: longest time between two status requests ending in the phase; reports/refused: honest"
echo "clients' reports answered / not (refused, no connection, failed); silence: longest wait of an"
echo "honest client for an answered report ending in the phase; warned/kicked: honest players."
# One pass over the simulator's output, phase by phase (phase starts are
# line numbers in the marks file).
awk -v marks="$work/marks" '
  BEGIN {
    while ((getline line < marks) > 0) { split(line, f, " "); n++; name[n] = f[1]; start[n] = f[2]; ms[n] = f[5] }
    p = 0
  }
  function secs(   t) { split(substr($1, 2, 8), t, ":"); s = t[1] * 3600 + t[2] * 60 + t[3]; if (s < last_s) s += 86400; last_s = s; return s }
  {
    while (p < n && FNR > start[p + 1]) p++
    now = secs()
  }
  / rcon from [^ ]*: status$/ {
    if (pending) lost[pending_phase]++
    status[p]++; pending = 1; pending_phase = p
    if (last_status != "") { g = now - last_status; if (g > gap[p]) gap[p] = g }
    last_status = now
  }
  / rcon from [^ ]*: sv_contact "\{/ { if (pending) { answered[pending_phase]++; pending = 0 } }
  /\] challenge [0-9]+ for / { challenge[p]++ }
  /client of "Honest[^"]*" \(honest\): (NOP|PIC: sent)/ {
    reports[p]++
    who = $0; sub(/.*client of "/, "", who); sub(/".*/, "", who)
    if (who in seen) { g = now - seen[who]; if (g > silence[p]) silence[p] = g }
    seen[who] = now
  }
  /client of "Honest[^"]*" \(honest\): (refused|cannot connect|failed)/ { refused[p]++ }
  /say: Honest[^:]*: Could not be QV authenticated/ { warned[p]++ }
  /kicked "Honest/ { kicked[p]++ }
  END {
    printf "%-11s %5s %6s %8s %5s %9s %7s %7s %8s %7s %6s %6s\n", "phase", "secs", "status", "answered", "lost",
      "challenge", "max-gap", "reports", "refused", "silence", "warned", "kicked"
    for (i = 1; i < n; i++) {
      printf "%-11s %5.0f %6d %8d %5d %9d %6ds %7d %8d %6ds %6d %6d\n", name[i], (ms[i + 1] - ms[i]) / 1000,
        status[i], answered[i], lost[i], challenge[i], gap[i], reports[i], refused[i], silence[i], warned[i], kicked[i]
      total_lost += lost[i]
      # In the quit phase the service is full on purpose and then gone.
      # Forged datagrams from the game server address itself that arrive
      # while a reply is collected cannot be told from the real ones, so
      # the spoof phase (and the poll after it) shows its effect in the
      # table but is not held to this goal.
      if (name[i] == "udp-spoof") spoofed = 1
      else if (name[i] != "quit" && !(spoofed && name[i] == "after")) {
        total_refused += refused[i]; total_warned += warned[i]; total_kicked += kicked[i]
      }
    }
    printf "replies lost in all: %d%s\n", total_lost, pending ? " (the last poll was cut by the quit)" : ""
    printf "honest clients refused (but for quit and spoof): %d; honest players warned: %d, kicked: %d\n", total_refused,
      total_warned, total_kicked
  }' "$work/sim.out" | tee "$work/phases.txt"

echo
printf '%-11s %10s %10s %8s\n' phase peak-RSS peak-HWM threads
for name in "${phases[@]}"; do
  read -r rss hwm threads < <(awk -v p="$name" '$1 == p { if ($2 > r) r = $2; if ($3 > h) h = $3; if ($4 > t) t = $4 }
    END { printf "%d %d %d\n", r, h, t }' "$work/samples")
  printf '%-11s %6s MiB %6s MiB %8s\n' "$name" "$(mib "$rss")" "$(mib "$hwm")" "$threads"
done
read -r peak_rss peak_hwm peak_threads samples < <(awk '{ if ($2 > r) r = $2; if ($3 > h) h = $3; if ($4 > t) t = $4 }
  END { printf "%d %d %d %d\n", r, h, t, NR }' "$work/samples")
echo "samples: $samples; peak VmRSS $(mib "$peak_rss") MiB, VmHWM $(mib "$peak_hwm") MiB, peak threads $peak_threads"

echo
echo "--- Logs ---"
# Console lines that also belong in the day's log (health line, failed
# screenshot naming, shutdown failures), each looked for in the log.
both=$(grep -E 'Health: |ERROR while renaming|" \((d|e)\)$' "$work/service.out" || true)
both_count=$(grep -c . <<<"$both" || true)
missing=0
while IFS= read -r line; do
  [ -z "$line" ] && continue
  grep -qxF -- "$line" "$work/log.lf" || missing=$((missing + 1))
done <<<"$both"
sim_warned=$(grep -c 'say: .*: Could not be QV authenticated' "$work/sim.out" || true)
log_warned=$(grep -c 'Could not be QV authenticated' "$work/log.lf" || true)
sim_kicked=$(grep -c '] kicked "' "$work/sim.out" || true)
log_kicked=$(grep -c 'Kicked due to no QV' "$work/log.lf" || true)
log_shots=$(grep -c '": Screenshot .*\.jpg (' "$work/log.lf" || true)
jpg_files=$(ls "$work"/shots/*/*.jpg 2>/dev/null | wc -l || true)
pic_sent=$(grep -c '(honest): PIC: sent' "$work/sim.out" || true)
# The forged replies name a player "Intruder" (#666) on a map de_forged: a
# command for him, or a caption with that map, would mean one was taken.
forged_taken=$(grep -cE 'Intruder|#666|de_forged|player 666' "$work/sim.out" || true)
errors=$(grep -cE 'ERROR|" \((b|c|d|e)\)$' "$work/service.out" || true)
echo "console lines that belong in the log: $both_count, missing from it: $missing"
echo "warnings: said on the server $sim_warned, in the log $log_warned; kicks: on the server $sim_kicked, in the log $log_kicked"
echo "screenshots: stored $jpg_files, logged $log_shots (honest uploads sent: $pic_sent)"
echo "simulator lines showing a forged reply taken (player Intruder, #666, map de_forged): $forged_taken"
echo "error lines on the service's console: $errors"
grep -E 'ERROR|" \((b|c|d|e)\)$' "$work/service.out" | sort | uniq -c | sort -rn | head -5 | sed 's/^/    /' || true

echo
echo "--- Goals ---"
goal() { if [ "$2" = yes ]; then echo "met     $1"; else echo "FAILED  $1"; fi; }
yes_if() { if "$@"; then echo yes; else echo no; fi; }
quit_text=${quit_ms:+$quit_ms ms}
echo "quit latency: ${quit_text:-not measured (still running after 10 s, or ended before)}; exit status $service_status"
goal "RSS under 64 MiB throughout (peak VmHWM $(mib "$peak_hwm") MiB)" "$(yes_if [ "$peak_hwm" -lt 65536 ])"
goal "threads under 300 throughout (peak $peak_threads)" "$(yes_if [ "$peak_threads" -lt 300 ])"
total_lost=$(sed -n 's/^replies lost in all: \([0-9]*\).*/\1/p' "$work/phases.txt")
goal "no status reply lost ($total_lost lost)" "$(yes_if [ "${total_lost:-1}" -eq 0 ])"
read -r honest_refused honest_warned honest_kicked < <(sed -n \
  's/^honest clients refused (but for quit and spoof): \([0-9]*\); honest players warned: \([0-9]*\), kicked: \([0-9]*\)$/\1 \2 \3/p' \
  "$work/phases.txt")
honest_served() { [ "${honest_refused:-1}" -eq 0 ] && [ "${honest_warned:-1}" -eq 0 ] && [ "${honest_kicked:-1}" -eq 0 ]; }
goal "every honest report answered, no honest player warned or kicked ($honest_refused refused, $honest_warned warned, $honest_kicked kicked)" \
  "$(yes_if honest_served)"
quit_in_time() { [ -n "$quit_ms" ] && [ "$quit_ms" -le 2000 ]; }
logs_complete() {
  [ "$missing" -eq 0 ] && [ "$sim_warned" -eq "$log_warned" ] && [ "$sim_kicked" -eq "$log_kicked" ] &&
    [ "$jpg_files" -eq "$log_shots" ]
}
goal "quit ends the process within 2 s" "$(yes_if quit_in_time)"
goal "nothing lost from the logs" "$(yes_if logs_complete)"
