#!/bin/sh
# Plots the TSV of bench/fftw_compare as a PNG: time per squaring against m, both
# axes logarithmic, one line per contender (every column whose name ends in _us and
# that holds at least one time).
#
#   scripts/plot_bench.sh [bench.tsv [bench.png]]
#
# Installs gnuplot through scripts/install_bench_deps.sh where it is missing.
set -e
tsv=${1:-bench.tsv}
png=${2:-${tsv%.tsv}.png}
if [ ! -r "$tsv" ]; then
  echo "Cannot read $tsv" >&2
  exit 1
fi
if ! command -v gnuplot >/dev/null 2>&1; then
  sh "$(dirname "$0")/install_bench_deps.sh"
fi
# One plot clause per contender with a time; engine solid, FFTW dashed, GMP dotted.
plots=$(awk -F '\t' -v file="$tsv" '
  BEGIN { split("#1f4e9e #2ca02c #d62728 #9467bd #ff7f0e #17becf #8c564b #e377c2", colour, " ") }
  NR == 1 { for (c = 1; c <= NF; ++c) if ($c ~ /_us$/) name[c] = substr($c, 1, length($c) - 3); next }
  { for (c in name) if ($c != "n/a" && $c != "") seen[c] = 1
    if (lo == "" || $1 < lo) lo = $1
    if ($1 > hi) hi = $1
    tics = tics (tics == "" ? "" : ", ") "\"" $1 "\" " $1 }
  END {
    for (c = 1; c <= NF; ++c) {
      if (!(c in seen)) continue
      dash = name[c] ~ /^fftw/ ? 2 : (name[c] ~ /^gmp/ ? 3 : 1)
      printf "%s\"%s\" using 1:%d with linespoints lw 2 pt 7 ps 1.1 dt %d lc rgb \"%s\" title \"%s\" noenhanced",
             sep, file, c, dash, colour[++k], name[c]
      sep = ", "
    }
    printf "\n%g %g\n%s\n", lo / 1.4, hi * 1.4, tics
  }' "$tsv")
range=$(printf '%s\n' "$plots" | sed -n 2p)
tics=$(printf '%s\n' "$plots" | sed -n 3p)
plots=$(printf '%s\n' "$plots" | head -n 1)
if [ -z "$plots" ]; then
  echo "$tsv has no times (columns named *_us)" >&2
  exit 1
fi
gnuplot <<GNUPLOT
set terminal pngcairo size 1100,750 font ",11" enhanced
set output "$png"
set datafile separator "\t"
set datafile missing "n/a"
set key top left box opaque
set logscale x 2
set logscale y 10
set xrange [${range% *}:${range#* }]
set xtics ($tics)
set grid xtics ytics mytics
set format y "10^{%L}"
set xlabel "m  (b^m+1 with b = 30000000 / m^0.3 made even)" noenhanced
set ylabel "time per squaring (microseconds)"
set title "Time per squaring modulo b^m+1 ($(basename "$tsv"))" noenhanced
plot $plots
GNUPLOT
echo "$png"
