#!/bin/sh
# The product check's share of a test's run time: `pervanex -q` of one candidate with
# the check on and off (PERVANEX_CHECK), alternately, rounds times each, every run in a
# fresh temporary folder; the least wall time of each and the share of the check.
#   sh bench/check_cost.sh [-p program] candidate [rounds]
#   sh bench/check_cost.sh '2485064^4096+1' 5
set -eu
program=build/pervanex
if [ "${1:-}" = "-p" ]; then
  program=$2
  shift 2
fi
if [ $# -lt 1 ]; then
  echo "usage: $0 [-p program] b^m+1 [rounds]" >&2
  exit 2
fi
candidate=$1
rounds=${2:-3}
case $program in /*) ;; *) program=$(pwd)/$program ;; esac
[ -x "$program" ] || { echo "$program is not an executable" >&2; exit 2; }

# Seconds of one run in a fresh folder, with PERVANEX_CHECK=$1.
run() {
  folder=$(mktemp -d)
  start=$(date +%s.%N)
  (cd "$folder" && PERVANEX_CHECK=$1 "$program" -q "$candidate" >/dev/null) ||
    { echo "the run with PERVANEX_CHECK=$1 failed" >&2; rm -rf "$folder"; exit 1; }
  end=$(date +%s.%N)
  rm -rf "$folder"
  echo "$start $end" | awk '{ printf "%.3f\n", $2 - $1 }'
}

best_on=
best_off=
i=1
while [ "$i" -le "$rounds" ]; do
  on=$(run 1)
  off=$(run 0)
  echo "round $i: check on ${on} s, off ${off} s"
  best_on=$(echo "${best_on:-$on} $on" | awk '{ print ($2 < $1) ? $2 : $1 }')
  best_off=$(echo "${best_off:-$off} $off" | awk '{ print ($2 < $1) ? $2 : $1 }')
  i=$((i + 1))
done
echo "$candidate: least of $rounds: check on ${best_on} s, off ${best_off} s" \
  "share $(echo "$best_on $best_off" | awk '{ printf "%.2f %%", 100 * ($1 - $2) / $1 }')"
