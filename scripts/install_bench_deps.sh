#!/bin/sh
# Libraries and tools for the benchmarks under bench/ (cmake -DPERVANEX_BENCH=ON):
# Google Benchmark and GMP for all of them, FFTW 3 (with its threads library) for
# fftw_compare, gnuplot for scripts/plot_bench.sh. Safe to run again: only what is
# missing is installed.
set -e
sh "$(dirname "$0")/install_packages.sh" install_bench_deps.sh \
  libbenchmark-dev libgmp-dev libfftw3-dev gnuplot-nox pkg-config
