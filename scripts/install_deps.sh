#!/bin/sh
# What the program and its tests need on Debian: the compiler, CMake and make, GMP
# (the exponent b^m, and the tests' independent arithmetic), GoogleTest and
# nlohmann-json (the result records of "pervane.jsonl"). Installs
# with apt-get only the packages dpkg does not report installed, as root or through
# sudo; prints nothing and changes nothing when all of them are there.
set -e
packages="g++ cmake make libgmp-dev libgtest-dev nlohmann-json3-dev"

if ! command -v dpkg >/dev/null 2>&1; then
  echo "install_deps.sh: no dpkg here; install by hand: $packages" >&2
  exit 0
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
  echo "install_deps.sh: need root or sudo to install:$missing" >&2
  exit 1
fi
echo "Installing:$missing"
$as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
# $missing unquoted: one argument per package.
$as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
