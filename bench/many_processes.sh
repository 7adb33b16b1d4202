#!/bin/bash
# Throughput of many single-thread processes of the program at once: for each size m,
# one process alone, then P at once, each pinned with taskset to its own core and
# working in its own temporary folder on a list of candidates b^m+1 (m = 4096: tests
# of a few seconds one after another; m = 65536: one long test), all stopped after the
# same time. A process's rate is the steps (squarings) between its progress points
# inside the timed window over the time between them, so set-ups and the gaps between
# tests do not count; the P processes' rates add up to their throughput, compared
# with the lone process's (P times as fast would be perfect scaling).
#
#   bench/many_processes.sh [-n P] [-c CORES] [-m "SIZES"] [-s SECONDS] [-w WARMUP] [PROGRAM]
#
# Defaults: P = 15 on cores 0 ... P-1 (CORES a comma-separated list of at least P cores,
# the lone process on the first), sizes "4096 65536", 20 s timed after 3 s of warm-up,
# PROGRAM build/pervanex. Prints one line per size; status 1 when a process gave no rate.
# Every process it starts is stopped (SIGTERM, the program's orderly stop) and waited
# for before it ends, also when it is interrupted.
set -u
P=15 cores="" sizes="4096 65536" secs=20 warm=3
while getopts "n:c:m:s:w:" opt; do
  case $opt in
    n) P=$OPTARG ;;
    c) cores=$OPTARG ;;
    m) sizes=$OPTARG ;;
    s) secs=$OPTARG ;;
    w) warm=$OPTARG ;;
    *) echo "usage: many_processes.sh [-n P] [-c CORES] [-m SIZES] [-s SECONDS] [-w WARMUP] [PROGRAM]" >&2
       exit 2 ;;
  esac
done
shift $((OPTIND - 1))
bin=$(realpath "${1:-build/pervanex}" 2>/dev/null) || bin=""
if [ ! -x "$bin" ]; then
  echo "many_processes.sh: no program at ${1:-build/pervanex} (build it first)" >&2
  exit 2
fi
[ -n "$cores" ] || cores=$(seq -s, 0 $((P - 1)))
IFS=, read -r -a core <<< "$cores"
if [ "${#core[@]}" -lt "$P" ] || [ "$P" -lt 1 ]; then
  echo "many_processes.sh: $P processes need $P cores, got '$cores'" >&2
  exit 2
fi
export LC_ALL=C  # a decimal point in EPOCHREALTIME and printf

work=$(mktemp -d /tmp/many_processes.XXXXXX) || exit 1
pids=()
stop_all() {
  local p
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do
    # the orderly stop saves a checkpoint; past 10 s the process is killed
    for _ in $(seq 100); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$p" 2>/dev/null
    wait "$p" 2>/dev/null
  done
  pids=()
}
trap 'stop_all; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# Reads the program's console (records end in \r) and prints "time steps_to_go" for
# each progress point, on the core of its process.
stamp() {
  taskset -pc "$1" "$BASHPID" >/dev/null 2>&1
  local rec n
  while IFS= read -r -d $'\r' rec || [ -n "$rec" ]; do
    case $rec in
      *" steps to go"*)
        n=${rec##*...  }
        printf '%s %s\n' "$EPOCHREALTIME" "${n%% steps to go*}" ;;
    esac
  done
}

# Sleeps in a way a trapped signal interrupts at once.
pause() {
  sleep "$1" &
  wait $!
}

# run COUNT M OUT: COUNT processes at once on the first COUNT cores; writes each one's
# steps a second to OUT, one a line ("none" for a process without two points in the
# window). Not in a subshell: the processes must be this shell's to stop.
run() {
  local count=$1 m=$2 out=$3 i dir
  local b0=$(awk -v m="$m" 'BEGIN { b = int(30000000 / m ^ 0.3); print b - b % 2 }')
  for ((i = 0; i < count; ++i)); do
    dir=$work/$m.$count.$i
    mkdir -p "$dir"
    awk -v b="$b0" -v m="$m" 'BEGIN { for (k = 0; k < 400; ++k) print b - 2 * k, m }' > "$dir/list.txt"
    (cd "$dir" && exec taskset -c "${core[i]}" "$bin" list.txt) \
      > >(stamp "${core[i]}" > "$dir/points") 2> "$dir/err" < /dev/null &
    pids+=($!)
  done
  pause "$warm"
  local t0=$EPOCHREALTIME
  pause "$secs"
  local t1=$EPOCHREALTIME
  stop_all
  pause 0.2  # the readers' last lines
  : > "$out"
  for ((i = 0; i < count; ++i)); do
    awk -v t0="$t0" -v t1="$t1" '
      $1 >= t0 && $1 <= t1 {
        if (have && $2 < last) { steps += last - $2; time += $1 - at }
        have = 1; last = $2; at = $1
      }
      END { if (time > 0) printf "%.1f\n", steps / time; else print "none" }' \
      "$work/$m.$count.$i/points" >> "$out"
  done
}

printf 'm\tprocesses\tone_alone_steps_per_s\tall_steps_per_s\tspeedup\tper_process_min\tper_process_max\n'
status=0
for m in $sizes; do
  run 1 "$m" "$work/one.$m"
  run "$P" "$m" "$work/all.$m"
  one=$(cat "$work/one.$m")
  all=$(cat "$work/all.$m")
  if [ "$one" = none ] || printf '%s\n' "$all" | grep -q none; then
    echo "m = $m: a process gave no rate (see $work while it runs; too short a window?)" >&2
    status=1
    continue
  fi
  printf '%s\n' "$all" | awk -v m="$m" -v P="$P" -v one="$one" '
    { sum += $1; if (min == "" || $1 < min) min = $1; if ($1 > max) max = $1 }
    END { printf "%d\t%d\t%.1f\t%.1f\t%.2f\t%.1f\t%.1f\n", m, P, one, sum, sum / one, min, max }'
done
exit $status
