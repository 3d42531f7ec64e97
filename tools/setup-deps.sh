#!/bin/sh
# Installs the Debian packages that building mimex and running its tests
# need, and only those that are missing; prints nothing when everything is
# there.  (The fuzzers, the Windows build and the delivery tests install
# their own: fuzz/ci.sh, cmake/win32/install-toolchain.sh,
# tests/delivery/install-programs.sh.)  Given packages as arguments, it
# installs those instead, the same way.
set -eu

# GNU parallel: the test of sharded runs; dpkg-dev: the Debian package's
# dependencies (dpkg-shlibdeps).
packages="cmake ninja-build g++ pkg-config python3 libgtest-dev libbenchmark-dev libcli11-dev parallel
  dpkg-dev"
[ $# -gt 0 ] && packages="$*"

missing=""
for package in $packages; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
    missing="$missing $package"
  fi
done
[ -z "$missing" ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing:$missing"
$sudo apt-get update -qq
# shellcheck disable=SC2086  # one word per package
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
