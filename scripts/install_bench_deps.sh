#!/bin/sh
# Libraries and tools for the benchmarks under bench/ (cmake -DPERVANEX_BENCH=ON):
# Google Benchmark and GMP for all of them, FFTW 3 (with its threads library) for
# fftw_compare, gnuplot for scripts/plot_bench.sh. Safe to run again: apt-get
# installs only what is missing.
set -e
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends libbenchmark-dev libgmp-dev libfftw3-dev gnuplot-nox pkg-config
