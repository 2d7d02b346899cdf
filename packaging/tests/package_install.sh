#!/usr/bin/env bash
# Installs the Debian package with dpkg for real, runs its maintainer
# scripts, then removes and purges it, all inside a throw-away copy of this
# machine: a private mount namespace with an overlay over the root file
# system, so nothing on the machine itself changes. Skipped (status 77)
# where that copy cannot be made (not root, no overlay file system).
#
#   package_install.sh BUILD_DIR
set -euo pipefail
build_dir=$1

skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "installing needs root"
command -v unshare >/dev/null || skip "unshare is missing"
command -v dpkg >/dev/null || skip "dpkg is missing"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAILED: cpack -G DEB"
  exit 1
fi
cp "$work"/out/deriredi_*.deb "$work/deriredi.deb"

# Runs inside the private mount namespace: the mounts end with it.
cat >"$work/inside.sh" <<'INSIDE'
set -euo pipefail
work=$1
mkdir -p "$work/upper" "$work/scratch" "$work/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$work/upper,workdir=$work/scratch" "$work/root" 2>/dev/null || exit 77
mount --bind /proc "$work/root/proc"
mount --bind /dev "$work/root/dev"
cp "$work/deriredi.deb" "$work/root/tmp/deriredi.deb"
chroot "$work/root" /bin/sh -e -c '
  if getent passwd deriredi >/dev/null || dpkg -s deriredi >/dev/null 2>&1; then exit 77; fi
  dpkg -i /tmp/deriredi.deb
  getent passwd deriredi | grep -q ":/var/lib/deriredi:/usr/sbin/nologin$"
  [ "$(stat -c %U:%G:%a /var/lib/deriredi)" = deriredi:deriredi:750 ]
  [ -x /usr/bin/deriredi ]
  [ -f /usr/lib/systemd/system/deriredi@.service ]
  /usr/bin/deriredi-prune --help >/dev/null
  dpkg -i /tmp/deriredi.deb
  dpkg --purge deriredi
  [ ! -e /usr/bin/deriredi ]
  [ ! -e /usr/lib/systemd/system/deriredi@.service ]
  getent passwd deriredi >/dev/null
'
INSIDE
status=0
unshare --mount --propagation private bash "$work/inside.sh" "$work" >"$work/dpkg.log" 2>&1 || status=$?
cat "$work/dpkg.log"
[ "$status" -eq 77 ] && skip "no overlay of the root file system here, or the package is installed already"
[ "$status" -eq 0 ] || { echo "FAILED: installing, reinstalling or purging the package"; exit 1; }
echo "The package installs, reinstalls and purges cleanly."
