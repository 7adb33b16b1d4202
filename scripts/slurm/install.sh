#!/bin/sh
# Debian's Slurm (controller, node daemon, client commands) and munge, for the
# one-node test cluster of scripts/slurm/ci_cluster.sh. Installs with apt-get only the
# packages dpkg does not report installed, as root or through sudo; changes nothing
# when all of them are there. The packages' own services are not started here (no
# init system in a container; the test starts its daemons itself).
set -e
packages="slurm-wlm slurmctld slurmd slurm-client munge"

if ! command -v dpkg >/dev/null 2>&1; then
  echo "slurm/install.sh: no dpkg here; install by hand: $packages" >&2
  exit 1
fi

missing=""
for p in $packages; do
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
  echo "slurm/install.sh: need root or sudo to install:$missing" >&2
  exit 1
fi
echo "Installing:$missing"
$as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
# $missing unquoted: one argument per package.
$as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
