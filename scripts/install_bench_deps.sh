#!/bin/sh
# Libraries for the benchmarks under bench/ (cmake -DPERVANEX_BENCH=ON).
set -e
apt-get update
apt-get install -y libbenchmark-dev libgmp-dev
