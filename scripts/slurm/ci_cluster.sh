#!/bin/bash
# The real Slurm test: a private one-node cluster (munged, slurmctld, slurmd) under a
# configuration of its own in a temporary folder (SLURM_CONF points to it; nothing of
# the system's configuration is read or changed), a search of candidates with known
# residues submitted through scripts/slurm/submit.sh with a short time limit, so that
# the long one is stopped by Slurm's early signal, requeued and resumed from its
# checkpoint; then every residue and the restart are checked, and the daemons started
# here are stopped by their process ids. The search is submitted three times: held
# first (cancelling the held array of an earlier version of submit.sh), again (in
# arrays of two) while all of the first waits, which the second cancels, and once more
# while the long test runs, whose task leaves it to the running one; each candidate is
# tested once to its end, and the folder holds one submission's task list. An array
# size of 0 is refused before anything is submitted.
#
#   scripts/slurm/ci_cluster.sh [PROGRAM]      (default: build/pervanex)
#
# Needs root (the daemons run as root here). Takes five to seven minutes, two of them
# Slurm's own wait before a requeued task may start again.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
program=$(cd "$(dirname "${1:-$root/build/pervanex}")" && pwd)/$(basename "${1:-build/pervanex}")
[ -x "$program" ] || { echo "ci_cluster.sh: no program at $program" >&2; exit 1; }
started=$(date +%s)

sh "$root/scripts/slurm/install.sh"

work=$(mktemp -d /tmp/pervanex-slurm.XXXXXX)
chmod 755 "$work"
mkdir -p "$work/munge" "$work/state" "$work/spool" "$work/log"
chmod 700 "$work/munge"
export SLURM_CONF=$work/slurm.conf
pidfiles=("$work/slurmd.pid" "$work/slurmctld.pid" "$work/munge/munged.pid")
jobs=

log() { echo "[$(($(date +%s) - started)) s] $*"; }

stop_daemons() {
  local status=$?
  set +e
  for j in $jobs; do scancel "$j" 2>/dev/null; done
  if [ "$status" -ne 0 ]; then
    echo "--- slurmctld.log (end)"; tail -n 30 "$work/log/slurmctld.log" 2>/dev/null
    echo "--- slurmd.log (end)"; tail -n 30 "$work/log/slurmd.log" 2>/dev/null
  fi
  for f in "${pidfiles[@]}"; do
    [ -s "$f" ] || continue
    pid=$(cat "$f")
    kill "$pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
    kill -0 "$pid" 2>/dev/null && kill -9 "$pid" 2>/dev/null
  done
  if [ "$status" -eq 0 ] && [ -z "${PERVANEX_KEEP_SLURM:-}" ]; then
    rm -rf "$work"
  else
    echo "The cluster's files are kept in $work"
  fi
  exit "$status"
}
trap stop_daemons EXIT
# A stop from outside (CI ending early) stops the daemons too.
trap 'exit 130' INT
trap 'exit 143' TERM

# Two free TCP ports on the loopback for the controller and the node daemon.
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
pick_port() {
  local p
  for _ in $(seq 100); do
    p=$((20000 + RANDOM % 20000))
    if port_free "$p" && [ "$p" != "${1:-}" ]; then echo "$p"; return; fi
  done
  echo "ci_cluster.sh: no free port" >&2
  return 1
}
ctld_port=$(pick_port)
slurmd_port=$(pick_port "$ctld_port")
host=$(hostname -s)
cpus=$(nproc)

cat > "$SLURM_CONF" <<EOF
ClusterName=pervanextest
SlurmctldHost=$host(127.0.0.1)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$work/munge/munge.socket
CredType=cred/munge
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd.log
PlugStackConfig=$work/plugstack.conf
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/backfill
MpiDefault=none
ReturnToService=2
KillWait=30
MinJobAge=600
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=search Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
: > "$work/plugstack.conf"

log "munged, slurmctld and slurmd under $SLURM_CONF (ports $ctld_port, $slurmd_port)"
mungekey --create --keyfile="$work/munge/munge.key" --force
chmod 600 "$work/munge/munge.key"
munged --force --key-file="$work/munge/munge.key" --socket="$work/munge/munge.socket" \
  --pid-file="$work/munge/munged.pid" --log-file="$work/munge/munged.log" \
  --seed-file="$work/munge/munged.seed"
slurmctld
slurmd -N "$host"

for _ in $(seq 120); do
  state=$(sinfo -h -n "$host" -o %T 2>/dev/null || true)
  [ "$state" = idle ] && break
  sleep 1
done
[ "$state" = idle ] || { echo "ci_cluster.sh: the node is '$state', not idle" >&2; exit 1; }
log "node $host idle with $cpus CPUs"

# Known residues (the program's built-in residue and test lists). The last takes at
# least three minutes on any machine: its squarings, and two pauses of 1.2 s in each
# of its 69 checkpoint saves (the program's fault-injection hook; a save at every
# periodic point, not once a minute as by default). Slurm sends the
# early signal, asked for 30 s before the 3-minute limit, up to 30 s before it is due,
# so the first run is stopped at 120 ... 150 s, and a later one, started again after
# Slurm's wait of about two minutes, ends it.
long_b=151902
long_m=16384
long_res=0a1a98e69b17f1e9
export PERVANEX_CHECKPOINT_TEST_DELAY_MS=1200
export PERVANEX_SAVE_SECONDS=0
search=$work/search
cat > "$work/list.txt" <<EOF
10234 64
352220 1024
3752220 1024
$long_b $long_m
10234 64
EOF
declare -A want=(
  [10234_64]=e99e17786d3bacc2
  [352220_1024]=6c7ebc76febe0583
  [3752220_1024]=prime
  [${long_b}_${long_m}]=$long_res
)

submit() {
  PERVANEX="$program" PERVANEX_SIGNAL_SECONDS=30 \
    "$root/scripts/slurm/submit.sh" "$work/list.txt" "$search" --time=3 --cpus-per-task=1 "$@"
}
failures=0
fail() {
  echo "ci_cluster.sh: $*" >&2
  failures=$((failures + 1))
}
# The tasks of these arrays in the given state (PD, R).
tasks_in() {
  local state=$1
  shift
  for j in "$@"; do squeue -h -r -j "$j" -t "$state" -o %i 2>/dev/null; done | grep -c . || true
}

refusals=$failures
for bad in 0 x; do
  status=0
  PERVANEX="$program" PERVANEX_ARRAY_MAX=$bad timeout 60 "$root/scripts/slurm/submit.sh" \
    "$work/list.txt" "$search" --time=3 > "$work/refused.out" 2> "$work/refused.err" || status=$?
  queued=$(squeue -h -o %i | grep -c . || true)
  if [ "$status" -ne 2 ] || [ "$queued" -ne 0 ] ||
     ! grep -q "PERVANEX_ARRAY_MAX needs a whole number from 1, not '$bad'" "$work/refused.err"; then
    fail "PERVANEX_ARRAY_MAX=$bad: status $status, $queued jobs queued"
    cat "$work/refused.err"
  fi
done
[ "$failures" -eq "$refusals" ] && log "PERVANEX_ARRAY_MAX=0 and =x refused with status 2"

# A submission of an earlier version of submit.sh: a task list file of its own, read
# by its tasks at every start, and its array held; and such a file no job names.
mkdir -p "$search"
"$program" --search-tasks "$work/list.txt" "$search" > "$search/tasks.Old001" 2> /dev/null
: > "$search/tasks.Old002"
legacy=$(sbatch --parsable --hold --job-name=pervanex --array=0-3 --output=/dev/null \
  "$root/scripts/slurm/task.sh" "$search" "$search/tasks.Old001" "$program" 0)
jobs="$legacy"
first=$(submit --hold)
jobs="$jobs $first"
[ "$(tasks_in PD "$legacy")" -eq 0 ] || fail "the earlier version's held array is still pending"
leftover=$(cd "$search" && ls -d tasks.* 2>/dev/null || true)
[ -z "$leftover" ] || fail "the earlier version's task files are left: $leftover"
log "submitted array job $first, held: $(tasks_in PD $first) tasks pending"
[ "$(tasks_in PD $first)" -eq 4 ] || fail "the held array has $(tasks_in PD $first) pending tasks, not 4"
second=$(PERVANEX_ARRAY_MAX=2 submit | tr '\n' ' ')
jobs="$jobs $second"
log "submitted again in arrays of two: $second"
if [ "$(tasks_in PD $first)" -ne 0 ]; then
  fail "the second submission left $(tasks_in PD $first) tasks of the first pending"
  scancel "$first"
fi
# shellcheck disable=SC2086
[ "$(echo $second | wc -w)" -eq 2 ] || fail "not two arrays: $second"
[ "$(cat "$search/slurm-jobs.txt" | tr '\n' ' ')" = "$second" ] ||
  fail "slurm-jobs.txt holds '$(cat "$search/slurm-jobs.txt")', not the second submission's $second"
[ "$(grep -c . "$search/slurm-tasks.txt")" -eq 4 ] || fail "slurm-tasks.txt: $(cat "$search/slurm-tasks.txt")"

long_dir=$search/${long_b}_${long_m}
# The short ones done and the long one running: a third submission's task finds it
# busy and leaves it to the task that runs it.
deadline=$(($(date +%s) + 100))
until [ "$("$program" --search-done "$search/352220_1024" 2>/dev/null | grep -c ' is done')" = 1 ] &&
      [ "$("$program" --search-done "$search/10234_64" 2>/dev/null | grep -c ' is done')" = 1 ] &&
      [ "$("$program" --search-done "$search/3752220_1024" 2>/dev/null | grep -c ' is done')" = 1 ] &&
      grep -q "steps to go" "$long_dir/pervane.out" 2>/dev/null; do
  if [ "$(date +%s)" -gt "$deadline" ]; then
    fail "the short candidates were not done, or the long one not started, in time"
    squeue
    break
  fi
  sleep 2
done
# shellcheck disable=SC2086
running=$(tasks_in R $second)
third=$(submit)
jobs="$jobs $third"
log "submitted a third time while $running task runs: $third"
[ "$(grep -c . "$search/slurm-tasks.txt")" -eq 1 ] ||
  fail "the third submission's slurm-tasks.txt: $(cat "$search/slurm-tasks.txt")"
grep -q "^$third\$" "$search/slurm-jobs.txt" || fail "slurm-jobs.txt lacks $third"

deadline=$(($(date +%s) + ${PERVANEX_SLURM_WAIT:-900}))
while [ -n "$(squeue -h -t PD,R,CG,S -o %i 2>/dev/null)" ]; do
  if [ "$(date +%s)" -gt "$deadline" ]; then
    echo "ci_cluster.sh: the search did not end in time" >&2
    squeue
    exit 1
  fi
  sleep 5
done
log "array jobs $jobs ended"

for sub in "${!want[@]}"; do
  rec=$(grep -E '"outcome":"(prime|composite)"' "$search/$sub/pervane.jsonl" 2>/dev/null || true)
  if [ "${want[$sub]}" = prime ]; then
    got=$(echo "$rec" | grep -c '"outcome":"prime"' || true)
    ok=$([ "$got" = 1 ] && echo yes || echo no)
  else
    got=$(echo "$rec" | grep -c "\"residue\":\"${want[$sub]}\"" || true)
    ok=$([ "$got" = 1 ] && [ "$(echo "$rec" | grep -c .)" = 1 ] && echo yes || echo no)
  fi
  echo "$sub: ${want[$sub]}: $ok"
  [ "$ok" = yes ] || failures=$((failures + 1))
done
# The probable prime proven after its test, in its task.
if grep -q '"outcome":"proven-prime"' "$search/3752220_1024/pervane.jsonl" 2>/dev/null &&
   [ -f "$search/3752220_1024/3752220_1024.cert.json" ]; then
  echo "3752220_1024: proven prime, certificate written"
else
  fail "3752220^1024+1 was not proven prime in its task"
fi
runs=$(grep -E ' run [0-9]+: ' "$long_dir/slurm-task.txt" | grep -vc " task ${third}_" || true)
resumed=$(grep -c "Resuming ${long_b}^${long_m}+1 from a checkpoint" "$long_dir/pervane.out" || true)
echo "${long_b}^${long_m}+1: $runs runs, $resumed resumed from its checkpoint"
cat "$long_dir/slurm-task.txt"
if [ "$runs" -lt 2 ] || [ "$resumed" -lt 1 ]; then
  fail "the long task was not requeued and resumed"
fi
# The running task holds the tasks' lock (slurm-task.lock) through its test; the lock of
# the test itself says the same where a local search holds the candidate.
grep -qE " task ${third}_0: (another task of this candidate runs|another process tests it); left to that one" \
  "$long_dir/slurm-task.txt" ||
  fail "the third submission's task did not leave the long candidate to the running one"
leftover=$(cd "$search" && ls -d tasks.* 2>/dev/null || true)
[ -z "$leftover" ] || fail "task files of earlier submissions are left: $leftover"
"$program" --summary "$search"
log "done: $failures failures"
[ "$failures" -eq 0 ]
