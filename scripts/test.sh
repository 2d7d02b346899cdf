#!/usr/bin/env bash
# Builds DERiredi and runs every test three times: a plain build (which also
# compiles the benchmarks), a build with the address and undefined-behaviour
# sanitizers, and a build with the thread sanitizer.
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

configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_tests build

configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DDERIREDI_SANITIZE=address,undefined
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests build-asan

configure_and_build build-tsan -DCMAKE_BUILD_TYPE=Debug -DDERIREDI_SANITIZE=thread
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_tests build-tsan

# clang's thread-safety analysis over the service, the tools and the main
# program: an access to a member without the lock that guards it fails the
# build (-Wthread-safety with -Werror). The tests are not compiled here.
CC=clang-14 CXX=clang++-14 configure_and_build build-clang -DCMAKE_BUILD_TYPE=Debug \
  -DBUILD_TESTING=OFF -DDERIREDI_BENCH=OFF

echo "All tests passed."
