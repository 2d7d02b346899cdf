#!/usr/bin/env bash
# Builds the fuzz targets (clang-14 with libFuzzer and the address and
# undefined-behaviour sanitizers) in build-fuzz and runs each one for
# SECONDS seconds (default 60), one after the other, starting from its seeds
# in fuzz/corpus/<target>/.
#
#   fuzz/run.sh [SECONDS] [TARGET...]      TARGET: rcon_reply, status_polls, ...
#
# Inputs that reach new code are kept in build-fuzz/corpus/<target>/ (the
# committed seeds stay as they are) and feed the next run. An input that
# breaks a target is saved as build-fuzz/artifacts/<target>-crash-...; the
# script then shows the end of the target's log and fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages

seconds=${1:-60}
[ $# -gt 0 ] && shift
if [ ! -f build-fuzz/build.ninja ]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDERIREDI_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build build-fuzz --target fuzz

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*_fuzz.cc; do
    targets+=("$(basename "$source" _fuzz.cc)")
  done
fi

mkdir -p build-fuzz/artifacts build-fuzz/logs
for target in "${targets[@]}"; do
  program=build-fuzz/fuzz/fuzz_$target
  log=build-fuzz/logs/$target.log
  [ -x "$program" ] || { echo "no fuzz target $target" >&2; exit 1; }
  mkdir -p "build-fuzz/corpus/$target"
  # A status reply, a datagram collection or a key file is a few kilobytes.
  if ! "$program" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$target-" \
      "build-fuzz/corpus/$target" "fuzz/corpus/$target" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz_$target FAILED (log: $log)" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  echo "fuzz_$target: ${runs:-?} runs in ${seconds}s (${rate:-?}/s), no failure"
done
