#!/usr/bin/env bash
# Checks that the systemd units parse cleanly: systemd-analyze verify over
# the units written the way installation writes them, naming the programs
# of the build tree (verify also checks that the programs exist). Any
# remark of systemd-analyze (an unknown key, a bad value) fails the check.
#
#   verify_units.sh PACKAGING_DIR DERIREDI_PROGRAM PRUNE_PROGRAM
set -euo pipefail
packaging_dir=$1
service_program=$2
prune_program=$3

if ! command -v systemd-analyze >/dev/null; then
  echo "SKIPPED: systemd-analyze is missing (Debian package systemd)"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/units"
ln -s "$service_program" "$work/bin/deriredi"
ln -s "$prune_program" "$work/bin/deriredi-prune"
cmake -DOUTPUT_DIR="$work/units" -DBIN_DIR="$work/bin" -DDOC_DIR=/usr/share/doc/deriredi \
  -P "$packaging_dir/configure_units.cmake"

cd "$work/units"
status=0
systemd-analyze verify --man=no ./deriredi@.service ./deriredi-prune@.service ./deriredi-prune@.timer \
  >"$work/verify.out" 2>&1 || status=$?
cat "$work/verify.out"
if [ "$status" -ne 0 ] || [ -s "$work/verify.out" ]; then
  echo "FAILED: systemd-analyze verify found fault with the units"
  exit 1
fi
grep -qx "ExecStart=$work/bin/deriredi" deriredi@.service || { echo "FAILED: ExecStart of deriredi@.service"; exit 1; }
echo "The units parse cleanly."
