#!/bin/sh
# The cost of a proof beside its test, side by side in one run: for each candidate,
# rounds that alternate a test without a proof and one with it, then --verify of the
# proof; the least time of each and the proof file's size.
#   sh bench/proof_cost.sh build/pervanex [rounds] [candidate ...]
set -eu
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
rounds=${2:-3}
shift $(( $# >= 2 ? 2 : 1 ))
[ $# -gt 0 ] || set -- '2485064^4096+1' '1000000^16384+1' '100000^65536+1'
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

seconds() {  # command... : its wall time in seconds
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
least() { printf '%s\n' "$@" | sort -g | head -1; }

printf '%-18s %5s %10s %10s %8s %10s %12s\n' candidate power "test s" "+proof s" share "verify s" "proof bytes"
for c in "$@"; do
  off="" on="" ver=""
  for r in $(seq "$rounds"); do
    rm -rf "$scratch"/* && cd "$scratch"
    off="$off $(PERVANEX_PROOF_POWER=0 seconds "$program" -q "$c")"
    rm -rf "$scratch"/* && cd "$scratch"
    on="$on $(seconds "$program" -q "$c")"
    proof=$(ls "$scratch"/*.proof)
    ver="$ver $(seconds "$program" --verify "$proof")"
  done
  t0=$(least $off) t1=$(least $on) tv=$(least $ver)
  power=$(sed -n 's/^POWER=//p' "$proof" | head -1)
  printf '%-18s %5s %10.2f %10.2f %7.1f%% %10.3f %12s\n' "$c" "$power" "$t0" "$t1" \
    "$(echo "($t1 - $t0) * 100 / $t0" | bc -l)" "$tv" "$(wc -c < "$proof")"
done
