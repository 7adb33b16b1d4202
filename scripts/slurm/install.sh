#!/bin/sh
# Debian's Slurm (controller, node daemon, client commands) and munge, for the
# one-node test cluster of scripts/slurm/ci_cluster.sh. Installs with apt-get only the
# packages dpkg does not report installed, as root or through sudo; changes nothing
# when all of them are there. The packages' own services are not started here (no
# init system in a container; the test starts its daemons itself).
set -e
here=$(dirname "$0")
status=0
sh "$here/../install_packages.sh" slurm/install.sh \
  slurm-wlm slurmctld slurmd slurm-client munge || status=$?
# Without dpkg the cluster cannot be had.
[ "$status" -eq 3 ] && exit 1
exit "$status"
