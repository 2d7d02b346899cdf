#!/usr/bin/env bash
# Builds DERiredi and runs every test three times: a Release build (built as
# shipped, with every warning an error at full optimisation; it also
# compiles the benchmarks and runs the install and packaging checks), a
# build with the address and undefined-behaviour sanitizers, and a build
# with the thread sanitizer. Then builds the fuzz targets with clang (which
# also checks the lock annotations) and runs each for a few seconds
# (FUZZ_SECONDS, default 5) from its seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages

jobs=$(nproc)
run_tests() {
  local dir=$1
  echo "== tests in $dir"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300
}

configure_and_build build-release -DCMAKE_BUILD_TYPE=Release
run_tests build-release

configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DDERIREDI_SANITIZE=address,undefined
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests build-asan

configure_and_build build-tsan -DCMAKE_BUILD_TYPE=Debug -DDERIREDI_SANITIZE=thread
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_tests build-tsan

# The fuzz build is the clang build: it compiles the whole service library
# with clang-14's thread-safety analysis (-Wthread-safety, an error like
# every warning), so an access to a member without the lock that guards it
# fails here.
echo "== fuzz targets (clang-14, with the thread-safety analysis)"
fuzz/run.sh "${FUZZ_SECONDS:-5}"

echo "All tests passed."
