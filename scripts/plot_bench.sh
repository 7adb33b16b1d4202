#!/bin/sh
# Plots a TSV of times per squaring against m as a PNG, both axes logarithmic, one
# line per contender: every column whose name ends in _us and that holds at least one
# time, or only the columns named (without _us). Where the TSV has a floor_us column
# (bench/fftw_compare, bench/anchor_table.sh) the floor is drawn as a thick black line
# and a second panel shows each time over the floor; the 512-bit floor (floor512_us,
# bench/fftw_compare) is drawn the same way, dotted, and where both are plotted the
# AVX-512 columns are taken over floor512, the others over floor.
#
#   scripts/plot_bench.sh [bench.tsv [bench.png [column...]]]
#   scripts/plot_bench.sh bench.tsv bench.png avx2 fftw_t1 floor
#   scripts/plot_bench.sh bench.tsv bench.png avx512 avx512_t8 fftw_t1 fftw_t8 floor512
#
# Installs gnuplot through scripts/install_bench_deps.sh where it is missing.
set -e
tsv=${1:-bench.tsv}
[ $# -gt 0 ] && shift
png=${1:-${tsv%.tsv}.png}
[ $# -gt 0 ] && shift
wanted="$*"
if [ ! -r "$tsv" ]; then
  echo "Cannot read $tsv" >&2
  exit 1
fi
if ! command -v gnuplot >/dev/null 2>&1; then
  sh "$(dirname "$0")/install_bench_deps.sh"
fi
# Line 1: the time panel's plot clauses; 2: the ratio panel's (empty without a floor);
# 3: the x range; 4: the x tics.
plots=$(awk -F '\t' -v file="$tsv" -v wanted="$wanted" '
  BEGIN { colours = split("#1f4e9e #d62728 #2ca02c #9467bd #ff7f0e #17becf #8c564b #e377c2 " \
                          "#bcbd22 #7f7f7f #000080 #a05000", colour, " ")
          n = split(wanted, w, " "); for (i = 1; i <= n; ++i) want[w[i]] = 1 }
  # What a column name stands for, in the key.
  function label(n,   t) {
    if (n ~ /^avx2_t[0-9]+$/) return "Pervanex AVX2, " substr(n, 7) " threads"
    if (n ~ /^avx512_t[0-9]+$/) return "Pervanex AVX-512, " substr(n, 9) " threads"
    if (n == "avx512") return "Pervanex AVX-512, 1 thread"
    if (n ~ /^fftw_t[0-9]+$/) { t = substr(n, 7); return "FFTW contender, " t " thread" (t == 1 ? "" : "s") }
    if (n == "avx2") return "Pervanex AVX2, 1 thread"
    if (n == "sse3") return "Pervanex SSE3, 1 thread"
    if (n ~ /^pervanex(_before)?(_t[0-9]+)?$/ || n ~ /^fftw_anchor(_t[0-9]+)?$/) {
      t = n ~ /_t[0-9]+$/ ? substr(n, match(n, /_t[0-9]+$/) + 2) : ""
      return (n ~ /^pervanex/ ? "Pervanex" : "FFTW anchor") (n ~ /_before/ ? " before" : "") \
             (t == "" ? "" : ", " t " threads")
    }
    if (n ~ /^fftw_debian_avx2(_t[0-9]+)?$/) {
      t = n ~ /_t[0-9]+$/ ? substr(n, match(n, /_t[0-9]+$/) + 2) : ""
      return "FFTW anchor (Debian, AVX2)" (t == "" ? "" : ", " t " threads")
    }
    if (n == "gmp") return "GMP"
    if (n == "floor") return "floor (this machine)"
    if (n == "floor512") return "floor, 512-bit peak (this machine)"
    return n
  }
  NR == 1 {
    for (c = 1; c <= NF; ++c) {
      if ($c !~ /_us$/) continue
      base = substr($c, 1, length($c) - 3)
      if (n > 0 && !(base in want)) continue
      name[c] = base
      if (base == "floor") floor = c
      if (base == "floor512") floor512 = c
    }
    next
  }
  { for (c in name) if ($c != "n/a" && $c != "") seen[c] = 1
    if (lo == "" || $1 < lo) lo = $1
    if ($1 > hi) hi = $1
    tics = tics (tics == "" ? "" : ", ") "\"2^{" int(log($1) / log(2) + 0.5) "}\" " $1 }
  END {
    has = floor != "" && (floor in seen)
    has512 = floor512 != "" && (floor512 in seen)
    for (c = 1; c <= NF; ++c) {
      if (!(c in seen)) continue
      if (c == floor || c == floor512) {
        style = sprintf("with lines lw 4 dt %d lc rgb \"black\"", c == floor ? 2 : 3)
      } else {
        dash = name[c] ~ /^fftw/ ? 2 : (name[c] ~ /^gmp/ ? 3 : 1)
        style = sprintf("with linespoints lw 2 pt 7 ps 1.2 dt %d lc rgb \"%s\"", dash,
                        colour[k++ % colours + 1])  # the colours again past the last
        # The AVX-512 forms over the 512-bit floor where it is plotted, all else over
        # the floor, or over the 512-bit one where it is the only floor plotted.
        over = (has512 && (name[c] ~ /^avx512/ || !has)) ? floor512 : (has ? floor : "")
        if (over != "") {
          ratio = ratio sprintf("%s\"%s\" using 1:($%d/$%d) %s title \"%s / %s\" noenhanced",
                                rsep, file, c, over, style, label(name[c]),
                                over == floor ? "floor" : "512-bit floor")
          rsep = ", "
        }
      }
      printf "%s\"%s\" using 1:%d %s title \"%s\" noenhanced", sep, file, c, style, label(name[c])
      sep = ", "
    }
    printf "\n%s\n%g %g\n%s\n", ratio, lo / 1.3, hi * 1.3, tics
  }' "$tsv")
times=$(printf '%s\n' "$plots" | sed -n 1p)
ratios=$(printf '%s\n' "$plots" | sed -n 2p)
range=$(printf '%s\n' "$plots" | sed -n 3p)
tics=$(printf '%s\n' "$plots" | sed -n 4p)
if [ -z "$times" ]; then
  echo "$tsv has no times (columns named *_us${wanted:+ among: $wanted})" >&2
  exit 1
fi
if [ -n "$ratios" ]; then
  size="1100,1100"
  layout="set multiplot layout 2,1 margins 0.09,0.97,0.07,0.95 spacing 0,0.08"
else
  size="1100,750"
  layout=""
fi
gnuplot <<GNUPLOT
set terminal pngcairo size $size font ",12" enhanced
set output "$png"
set datafile separator "\t"
set datafile missing "n/a"
$layout
set key top left box opaque
set logscale x 2
set logscale y 10
set xrange [${range% *}:${range#* }]
set xtics ($tics)
set grid xtics ytics mytics
set format y "10^{%L}"
xlabel = "m  (b^m+1, b from the benchmark: about 30000000 / m^0.3)"
set xlabel ($([ -n "$ratios" ] && echo '""' || echo xlabel)) noenhanced
set ylabel "time per squaring (microseconds)"
set title "Time per squaring modulo b^m+1 ($(basename "$tsv")); lower is faster" noenhanced
plot $times
$(if [ -n "$ratios" ]; then cat <<RATIOS
set title "The same times over the floor (1 = the floor)" noenhanced
set xlabel xlabel noenhanced
set ylabel "time / floor"
set format y "%g"
set yrange [0.8:*]
set ytics (1, 1.5, 2, 3, 4, 6, 8, 10, 15, 20, 30, 50, 100, 200, 500)
plot $ratios
unset multiplot
RATIOS
fi)
GNUPLOT
echo "$png"
