#!/bin/sh
# Installs with apt-get the Debian packages named after the caller's name that dpkg does
# not report installed, as root or through sudo; prints nothing and changes nothing when
# all of them are there.
#   sh scripts/install_packages.sh <caller> <package>...
# Status 3 without dpkg (not Debian: the caller says what to install by hand), 1 without
# root or sudo, apt-get's status when it fails.
set -e
caller=$1
shift
packages="$*"

if ! command -v dpkg >/dev/null 2>&1; then
  echo "$caller: no dpkg here; install by hand: $packages" >&2
  exit 3
fi

missing=""
for p in $packages; do
  # dpkg -s also knows removed packages whose configuration files remain.
  if ! dpkg -s "$p" 2>/dev/null | grep -q '^Status: install ok installed$'; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=""
elif command -v sudo >/dev/null 2>&1; then
  as_root="sudo"
else
  echo "$caller: need root or sudo to install:$missing" >&2
  exit 1
fi
echo "Installing:$missing"
$as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
# $missing unquoted: one argument per package.
$as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
