#!/bin/sh
# Merges the output of the FFTW anchor's side-by-side run (shared/anchors/compare_run.sh:
# a TSV of m, threads, pervanex_us, fftw_us, ratio) with the floor_us column of a TSV
# of bench/fftw_compare (its table, or its --floor-only file, which has every power of
# two) into one TSV that scripts/plot_bench.sh plots: m, threads, pervanex_us,
# fftw_anchor_us, floor_us and the ratios pervanex/fftw_anchor, pervanex/floor and
# fftw_anchor/floor; where the floors' TSV has floor512_us (the 512-bit floor), that
# column and pervanex/floor512 too. A size without a floor gets n/a.
#
#   bench/anchor_table.sh compare.tsv floor.tsv [out.tsv]     (default: stdout)
#
# For example, the anchor built once with "sh ../shared/anchors/build.sh" (the shared
# folder beside this checkout):
#   (cd ../shared/anchors && ./compare_run.sh "$OLDPWD/build/pervanex" 1 3) > compare.tsv
#   build-bench/bench/fftw_compare floor.tsv --floor-only
#   sh bench/anchor_table.sh compare.tsv floor.tsv anchor.tsv && sh scripts/plot_bench.sh anchor.tsv
set -e
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: anchor_table.sh compare.tsv floor.tsv [out.tsv]" >&2
  exit 2
fi
for f in "$1" "$2"; do
  if [ ! -r "$f" ]; then
    echo "Cannot read $f" >&2
    exit 1
  fi
done
merge() {
  awk -F '\t' -v OFS='\t' '
    function ratio(x, y) { return (x + 0 > 0 && y + 0 > 0) ? sprintf("%.4f", x / y) : "n/a" }
    FNR == 1 {
      for (c = 1; c <= NF; ++c) col[FILENAME, $c] = c
      if (FILENAME == floors) {
        fm = col[FILENAME, "m"]; fc = col[FILENAME, "floor_us"]; f5 = col[FILENAME, "floor512_us"]
        if (!fm || !fc) { print "no m and floor_us columns in " FILENAME > "/dev/stderr"; exit 1 }
      } else {
        cm = col[FILENAME, "m"]; ct = col[FILENAME, "threads"]
        cp = col[FILENAME, "pervanex_us"]; cf = col[FILENAME, "fftw_us"]
        if (!cm || !ct || !cp || !cf) {
          print "no m, threads, pervanex_us and fftw_us columns in " FILENAME > "/dev/stderr"; exit 1
        }
        print "m", "threads", "pervanex_us", "fftw_anchor_us", "floor_us",
              "pervanex/fftw_anchor", "pervanex/floor", "fftw_anchor/floor" \
              (f5 ? "\tfloor512_us\tpervanex/floor512" : "")
      }
      next
    }
    FILENAME == floors { floor[$fm + 0] = $fc; if (f5) floor512[$fm + 0] = $f5; next }
    {
      f = ($cm + 0) in floor ? floor[$cm + 0] : "n/a"
      g = ($cm + 0) in floor512 ? floor512[$cm + 0] : "n/a"
      print $cm, $ct, $cp, $cf, f, ratio($cp, $cf), ratio($cp, f), ratio($cf, f) \
            (f5 ? "\t" g "\t" ratio($cp, g) : "")
      rows++
    }
    END { if (rows == 0) { print "no sizes in the anchor run" > "/dev/stderr"; exit 1 } }
  ' floors="$2" "$2" "$1"
}
if [ $# -eq 3 ]; then
  merge "$@" > "$3"
  echo "$3"
else
  merge "$@"
fi
