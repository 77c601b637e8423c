#!/usr/bin/env bash
# Installs the Debian packages that the program, the tests and the benchmarks
# need, on Debian 12 and later; with the argument "fuzz", only those of the
# fuzz target (`make fuzz`), which the rest of the build does not need.
# Idempotent and silent when everything is already present; runs as root
# directly, otherwise through sudo, and asks nothing, so it also runs with no
# standard input.
set -euo pipefail

program=(
  g++ make cmake pkgconf
  libboost-dev             # Boost.Multiprecision, 1.81 or later: the 4096-bit scalar type (headers only)
  libmpfr-dev libgmp-dev   # the fast, correctly rounded scalar operations
  libcli11-dev             # the command line of batch mode (headers only)
  liblapacke-dev           # the double-precision SVD that the refinement starts from
  gfortran                 # libgfortran.a, which the static program links with LAPACK's archives
)
tests=(
  libgtest-dev             # unit and end-to-end tests
  libeigen3-dev            # the double-precision SVD oracle of the tests
  libtinyxml2-dev          # reads the SVG plot back as XML
)
benchmarks=(
  libbenchmark-dev         # micro-benchmarks
)
fuzz=(
  clang libclang-rt-dev    # libFuzzer and the sanitizer runtimes of clang
  libomp-dev               # omp.h for clang
  g++ cmake make pkgconf libboost-dev libmpfr-dev libgmp-dev
)

installed() {
  dpkg-query -W -f='${db:Status-Abbrev}\n' "$1" 2>/dev/null | grep -q '^ii'
}

# Boost 1.74 rounds some differences a - b wrongly where the exponents of a
# and b lie 4097 apart, which the tests that compare hp_float's operators with
# MPFR catch; 1.81 is the earliest release checked to be right. Whatever
# package brought them, headers that recent will do.
boost_headers_present() {
  local version
  version=$(sed -n 's/^#define BOOST_VERSION \([0-9]*\)$/\1/p' /usr/include/boost/version.hpp 2>/dev/null || true)
  [ -n "$version" ] && [ "$version" -ge 108100 ]
}

# The default Boost package where it is recent enough (Debian 13), else the
# newest versioned one of the release (Debian 12: 1.81 beside its default 1.74).
boost_package() {
  local default
  default=$(apt-cache policy libboost-dev | awk '/Candidate:/ {print $2}')
  if [ -n "$default" ] && [ "$default" != "(none)" ] && dpkg --compare-versions "$default" ge 1.81; then
    echo libboost-dev
  else
    apt-cache search --names-only '^libboost1\.[0-9]+-dev$' | cut -d' ' -f1 | sort -V | tail -n 1
  fi
}

wanted=("${program[@]}" "${tests[@]}" "${benchmarks[@]}")
if [ "${1:-}" = fuzz ]; then
  wanted=("${fuzz[@]}")
fi

missing=()
for p in "${wanted[@]}"; do
  if [ "$p" = libboost-dev ]; then
    boost_headers_present || missing+=("$p")
  else
    installed "$p" || missing+=("$p")
  fi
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
"${as_root[@]}" apt-get update -qq
for i in "${!missing[@]}"; do
  if [ "${missing[$i]}" = libboost-dev ]; then missing[$i]=$(boost_package); fi
done
echo "Installing: ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
