#!/usr/bin/env bash
# Installs the Debian packages that the program, the tests and the benchmarks
# need, on Debian 12 and later. Idempotent and silent when everything is
# already present; runs as root directly, otherwise through sudo, and asks
# nothing, so it also runs with no standard input.
set -euo pipefail

program=(
  g++ make cmake pkgconf
  libboost-dev             # Boost.Multiprecision: the 4096-bit scalar type (headers only)
  libmpfr-dev libgmp-dev   # the fast, correctly rounded scalar operations
)
tests=(
  libgtest-dev             # unit and end-to-end tests
  libeigen3-dev            # the double-precision SVD oracle of the tests
)
benchmarks=(
  libbenchmark-dev         # micro-benchmarks
)

installed() {
  dpkg-query -W -f='${db:Status-Abbrev}\n' "$1" 2>/dev/null | grep -q '^ii'
}

missing=()
for p in "${program[@]}" "${tests[@]}" "${benchmarks[@]}"; do
  case "$p" in
    # Any versioned Boost headers package will do (the build takes 1.74 or
    # later), and installing the default one would replace it: they conflict.
    libboost-dev) installed 'libboost-dev' || installed 'libboost1.*-dev' || missing+=("$p") ;;
    *) installed "$p" || missing+=("$p") ;;
  esac
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "Missing packages: ${missing[*]}; run this script as root to install them." >&2
    exit 1
  fi
  as_root=(sudo)
fi
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
