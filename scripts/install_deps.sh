#!/bin/sh
# What the program and its tests need on Debian: the compiler, CMake and make, GMP
# (the exponent b^m, and the tests' independent arithmetic), GoogleTest and
# nlohmann-json (the result records of "pervane.jsonl"), and OpenSSL's libssl-dev (the
# SHA3-256 of proofs, the program's and the tests' own verifier's), and libboinc-app-dev
# (the BOINC library of pervanex-boinc), and OpenCL: the ICD loader and headers
# (ocl-icd-opencl-dev, opencl-c-headers) of the OpenCL back end, PoCL
# (pocl-opencl-icd), the device on the processor its tests run on, and clinfo. Installs with
# apt-get only the
# packages dpkg does not report installed, as root or through sudo; prints nothing and
# changes nothing when all of them are there. Not on Debian: a message, and the build
# goes on with what the machine has.
set -e
here=$(dirname "$0")
status=0
sh "$here/install_packages.sh" install_deps.sh \
  g++ cmake make libgmp-dev libgtest-dev nlohmann-json3-dev libssl-dev libboinc-app-dev \
  ocl-icd-opencl-dev opencl-c-headers pocl-opencl-icd clinfo || status=$?
[ "$status" -eq 3 ] && exit 0
exit "$status"
