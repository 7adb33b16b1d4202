#!/bin/sh
# What scripts/boinc/client_test.sh needs on Debian beside the program's own packages:
# the shared libraries of Debian's BOINC client and boinccmd (the client itself is
# unpacked from its package by the test, not installed), iproute2 for the loopback
# device of the test's network namespace, and gcc with GMP for its independent residue.
# Installs with apt-get only the packages dpkg does not report installed, as root or
# through sudo; changes nothing when all of them are there.
set -e
here=$(dirname "$0")
status=0
sh "$here/../install_packages.sh" boinc/install_client_deps.sh \
  libboinc7 libcurl4 libx11-6 libxss1 zlib1g iproute2 util-linux gcc libgmp-dev || status=$?
# Without dpkg there is no Debian client to test under.
[ "$status" -eq 3 ] && exit 1
exit "$status"
