#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the benchmarks need.
# Idempotent and silent when everything is already present.
set -euo pipefail

packages=(
  g++ make cmake pkg-config
  libboost1.81-dev   # Boost.Multiprecision: the 4096-bit scalar type (headers only)
  libmpfr-dev libgmp-dev   # fast correctly rounded 4096-bit kernels
  libgtest-dev libgmock-dev   # unit and end-to-end tests
  libeigen3-dev      # double-precision SVD oracle for the tests
  libbenchmark-dev   # micro-benchmarks
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
