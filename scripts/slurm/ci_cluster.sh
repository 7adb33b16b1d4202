#!/bin/bash
# The real Slurm test: a private one-node cluster (munged, slurmctld, slurmd) under a
# configuration of its own in a temporary folder (SLURM_CONF points to it; nothing of
# the system's configuration is read or changed), a search of candidates with known
# residues submitted through scripts/slurm/submit.sh with a short time limit, so that
# the long one is stopped by Slurm's early signal, requeued and resumed from its
# checkpoint; then every residue and the restart are checked, and the daemons started
# here are stopped by their process ids.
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
job=

log() { echo "[$(($(date +%s) - started)) s] $*"; }

stop_daemons() {
  local status=$?
  set +e
  [ -n "$job" ] && scancel "$job" 2>/dev/null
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
# of its 69 checkpoint saves (the program's fault-injection hook). Slurm sends the
# early signal, asked for 30 s before the 3-minute limit, up to 30 s before it is due,
# so the first run is stopped at 120 ... 150 s, and a later one, started again after
# Slurm's wait of about two minutes, ends it.
long_b=151902
long_m=16384
long_res=0a1a98e69b17f1e9
export PERVANEX_CHECKPOINT_TEST_DELAY_MS=1200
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

job=$(PERVANEX="$program" PERVANEX_SIGNAL_SECONDS=30 \
  "$root/scripts/slurm/submit.sh" "$work/list.txt" "$search" --time=3 --cpus-per-task=1)
log "submitted array job $job"

deadline=$(($(date +%s) + ${PERVANEX_SLURM_WAIT:-900}))
while [ -n "$(squeue -h -j "$job" -o %i 2>/dev/null)" ]; do
  if [ "$(date +%s)" -gt "$deadline" ]; then
    echo "ci_cluster.sh: the search did not end in time" >&2
    squeue -j "$job"
    exit 1
  fi
  sleep 5
done
log "array job $job ended"

failures=0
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
long_dir=$search/${long_b}_${long_m}
runs=$(grep -Ec ' run [0-9]+: ' "$long_dir/slurm-task.txt" || true)
resumed=$(grep -c "Resuming ${long_b}^${long_m}+1 from a checkpoint" "$long_dir/pervane.out" || true)
echo "${long_b}^${long_m}+1: $runs runs, $resumed resumed from its checkpoint"
cat "$long_dir/slurm-task.txt"
if [ "$runs" -lt 2 ] || [ "$resumed" -lt 1 ]; then
  echo "ci_cluster.sh: the long task was not requeued and resumed" >&2
  failures=$((failures + 1))
fi
"$program" --summary "$search"
log "done: $failures failures"
[ "$failures" -eq 0 ]
