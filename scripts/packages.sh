# Installs the Debian packages the build, the tests and the run need, when
# any is missing. Sourced by scripts/run.sh and scripts/test.sh.

DERIREDI_PACKAGES=(g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev
                   zlib1g-dev libcurl4-openssl-dev libjpeg-dev locales
                   libsqlite3-dev libsodium-dev libmicrohttpd-dev wrk chromium clang-14)

ensure_packages() {
  local missing=()
  local package
  for package in "${DERIREDI_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing ${missing[*]} ..."
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q "${missing[@]}"
  fi
}

# Configures (once) and builds one build directory: configure_and_build DIR [cmake options...]
configure_and_build() {
  local dir=$1
  shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja "$@"
  fi
  cmake --build "$dir"
}
