#!/bin/sh
# Installs the delivery programs that the ToolDelivery tests run mimex
# under (procmail, maildrop, Postfix), when they are missing; .ci/run calls
# it.  Postfix is installed unconfigured, and only where no other mail
# server is installed (it would replace it): the tests start an instance of
# their own.  Prints nothing when everything is there.
set -eu

packages="procmail maildrop"
if [ ! -e /usr/sbin/sendmail ] || dpkg-query -W -f='${Status}' postfix 2>/dev/null | grep -q '^install ok installed$'; then
  packages="$packages postfix"
  if ! dpkg-query -W -f='${Status}' postfix 2>/dev/null | grep -q '^install ok installed$'; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "postfix postfix/main_mailer_type select No configuration" | $sudo debconf-set-selections
  fi
fi
# shellcheck disable=SC2086  # one word per package
exec "$(dirname "$0")/../../tools/setup-deps.sh" $packages
