#!/bin/sh
# Installs the Debian packages that building mimex and running its tests
# need, and only those that are missing; prints nothing when everything is
# there.  (The fuzzers and the Windows build install their own compilers:
# fuzz/ci.sh, cmake/win32/install-toolchain.sh.)
set -eu

# GNU parallel: the test of sharded runs; dpkg-dev: the Debian package's
# dependencies (dpkg-shlibdeps); procmail, maildrop and Postfix: the
# delivery tests of the filter recipes.
packages="cmake ninja-build g++ pkg-config python3 libgtest-dev libbenchmark-dev libcli11-dev parallel
  dpkg-dev procmail maildrop"
# Postfix only where no other mail server is installed, which it would
# replace.
if [ ! -e /usr/sbin/sendmail ] || dpkg-query -W -f='${Status}' postfix 2>/dev/null | grep -q '^install ok installed$'; then
  packages="$packages postfix"
fi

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
# Postfix is installed unconfigured: the tests run their own instance.
echo "postfix postfix/main_mailer_type select No configuration" | $sudo debconf-set-selections
# shellcheck disable=SC2086  # one word per package
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
