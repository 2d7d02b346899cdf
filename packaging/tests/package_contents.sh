#!/usr/bin/env bash
# Builds the Debian package with CPack from a built tree and checks it
# without installing it on this machine: the files it holds and nothing
# else, its control data (name, dependencies, maintainer scripts), units
# that name the packaged programs, and programs that run when unpacked.
#
#   package_contents.sh BUILD_DIR
set -euo pipefail
build_dir=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

if ! cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  fail "cpack -G DEB"
fi
debs=("$work"/out/deriredi_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one deriredi_*.deb, found: ${debs[*]}"
deb=${debs[0]}
echo "package: $(basename "$deb")"

# Contents: exactly these files (directories aside).
dpkg-deb -c "$deb" >"$work/listing"
awk '$1 !~ /^d/ {print $6}' "$work/listing" | sort >"$work/files"
cat >"$work/expected" <<'LIST'
./usr/bin/deriredi
./usr/bin/deriredi-blacklist
./usr/bin/deriredi-blacklistd
./usr/bin/deriredi-gamesim
./usr/bin/deriredi-keyfile
./usr/bin/deriredi-prune
./usr/bin/deriredi-qvclient
./usr/bin/deriredi-shotcheck
./usr/lib/systemd/system/deriredi-prune@.service
./usr/lib/systemd/system/deriredi-prune@.timer
./usr/lib/systemd/system/deriredi@.service
./usr/share/doc/deriredi/README.md
./usr/share/doc/deriredi/examples/DERiredi.ini
./usr/share/doc/deriredi/examples/blacklistd.ini
./usr/share/doc/deriredi/examples/deriredi-blacklistd.service
LIST
sort -o "$work/expected" "$work/expected"
if ! diff -u "$work/expected" "$work/files"; then fail "the package holds other files than expected"; fi
for program in deriredi deriredi-blacklist deriredi-blacklistd deriredi-gamesim deriredi-keyfile deriredi-prune \
  deriredi-qvclient deriredi-shotcheck; do
  grep -q "^-rwxr-xr-x root/root .* ./usr/bin/$program\$" "$work/listing" || fail "$program is not an executable owned by root"
done

# Control data.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = deriredi ] || fail "package name"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture"
depends=$(field Depends)
echo "depends: $depends"
for needed in adduser libc6 libcurl4 zlib1g libstdc++6; do
  grep -q "\\b$needed\\b" <<<"$depends" || fail "Depends lacks $needed"
done
dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do
  [ -x "$work/control/$script" ] || fail "maintainer script $script missing or not executable"
  sh -n "$work/control/$script" || fail "$script is no valid shell script"
done
grep -q 'adduser --system' "$work/control/postinst" || fail "postinst creates no system user"

# Unpacked into a scratch root: units that name the packaged programs,
# programs that start.
dpkg-deb -x "$deb" "$work/root"
grep -qx 'ExecStart=/usr/bin/deriredi' "$work/root/usr/lib/systemd/system/deriredi@.service" ||
  fail "deriredi@.service does not start /usr/bin/deriredi"
grep -q '^ExecStart=/usr/bin/deriredi-prune --delete ' "$work/root/usr/lib/systemd/system/deriredi-prune@.service" ||
  fail "deriredi-prune@.service does not start /usr/bin/deriredi-prune"
"$work/root/usr/bin/deriredi-prune" --help >/dev/null || fail "the packaged deriredi-prune does not run"
"$work/root/usr/bin/deriredi-keyfile" --help >/dev/null || fail "the packaged deriredi-keyfile does not run"
echo "The package holds what it should."
