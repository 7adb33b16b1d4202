#!/bin/bash
# One task of a search's Slurm array (submitted by scripts/slurm/submit.sh): the
# candidate on line OFFSET + SLURM_ARRAY_TASK_ID + 1 of TASKS, tested by the program in
# its subfolder of FOLDER with SLURM_CPUS_PER_TASK threads. TASKS "-" is standard input
# (the array's job script holds its lines).
#
#   task.sh FOLDER TASKS PROGRAM OFFSET
#
# A candidate done already (a final record, as the program's --search-done reads it) is
# not tested again: the task ends at once. So does a task whose candidate another
# process tests (a task of an earlier submission, holding slurm-task.lock in the
# subfolder, or a local search, holding the test's own lock): that one goes on. A
# probable prime is then proven ("--prove"), in the same task or, when its test was
# found before, alone.
#
# The early signal asked for (--signal=B:USR1@...), the SIGTERM of a time limit or of
# preemption, and SIGINT reach this shell; each is handed to the test as SIGTERM, and
# the test writes its checkpoint and ends (Slurm's SIGKILL comes KillWait seconds
# later). A test that stopped on a checkpoint without a final record is requeued and
# resumes from it.
set -u
folder=$1
tasks=$2
program=$3
offset=${4:-0}
index=$((offset + ${SLURM_ARRAY_TASK_ID:-0} + 1))

if [ "$tasks" = - ]; then
  line=$(sed -n "${index}p")
else
  line=$(sed -n "${index}p" "$tasks")
fi
if [ -z "$line" ]; then
  echo "task.sh: no line $index in $tasks" >&2
  exit 1
fi
sub=${line%% *}
expr=${line#* }
cd "$folder/$sub" || exit 1
# A FIFO would block the test's start, a device would swallow its record.
for f in pervane.jsonl pervane.out pervane.err slurm-task.lock; do
  if [ -e "$f" ] && [ ! -f "$f" ]; then
    echo "task.sh: $folder/$sub/$f is not a regular file; $expr not tested" >&2
    exit 1
  fi
done
export PERVANEX_THREADS=${SLURM_CPUS_PER_TASK:-1}
task=${SLURM_ARRAY_JOB_ID:-${SLURM_JOB_ID:-0}}_${SLURM_ARRAY_TASK_ID:-0}
echo "$(date -u +%Y-%m-%dT%H:%M:%SZ) task $task run $((${SLURM_RESTART_COUNT:-0} + 1)): $expr" \
  >> slurm-task.txt
# The check and the test under one lock of the tasks: a task of another submission that
# found the candidate undone a moment before this one's test ended would test it again.
# The test and the proof inherit the descriptor, so the lock lasts as long as they run.
exec 9>> slurm-task.lock || {
  echo "task.sh: $folder/$sub/slurm-task.lock cannot be opened; $expr not tested" >&2
  exit 1
}
if ! flock -n 9; then
  echo "$(date -u +%Y-%m-%dT%H:%M:%SZ) task $task: another task of this candidate runs; left to that one" \
    >> slurm-task.txt
  exit 0
fi
"$program" --search-done "$folder/$sub" > /dev/null
state=$?
if [ "$state" -eq 0 ]; then
  echo "$(date -u +%Y-%m-%dT%H:%M:%SZ) task $task: done already; not tested again" \
    >> slurm-task.txt
  exit 0
fi

pid=
stopping=
stop() {
  stopping=1
  echo "$(date -u +%Y-%m-%dT%H:%M:%SZ) task $task: $1; the test writes its checkpoint" \
    >> slurm-task.txt
  [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null
}
trap 'stop USR1' USR1
trap 'stop TERM' TERM
trap 'stop INT' INT

# The program with these arguments, in the background so that a trapped signal reaches
# it; status: how it ended.
run() {
  "$program" "$@" < /dev/null >> pervane.out 2>> pervane.err &
  pid=$!
  # A trapped signal ends a wait early: wait again until the program itself has ended.
  wait "$pid"
  status=$?
  while kill -0 "$pid" 2>/dev/null; do
    wait "$pid"
    status=$?
  done
  wait "$pid" 2>/dev/null
  last=$?
  [ "$last" -ne 127 ] && status=$last
  pid=
}

# The search-done status of a probable prime whose proof is still to run (the program
# proves every probable prime unless PERVANEX_PROVE=0).
awaits_proof=12
status=0
[ "$state" -ne "$awaits_proof" ] && run -q "$expr"
if [ "$status" -eq 0 ] && [ -z "$stopping" ]; then
  "$program" --search-done "$folder/$sub" > /dev/null
  state=$?
  [ "$state" -eq "$awaits_proof" ] && run --prove "$expr"
fi

"$program" --search-done "$folder/$sub" > /dev/null
state=$?
if [ "$state" -eq 0 ]; then
  echo "$(date -u +%Y-%m-%dT%H:%M:%SZ) task $task: done" >> slurm-task.txt
  exit 0
fi
# The program's status when another instance holds the candidate's lock (it did nothing).
if [ "$status" -eq 7 ]; then
  echo "$(date -u +%Y-%m-%dT%H:%M:%SZ) task $task: another process tests it; left to that one" \
    >> slurm-task.txt
  exit 0
fi
# Stopped on a checkpoint, or a probable prime whose proof stopped or is still to run.
if [ "$status" -eq 0 ] && { [ -f pervane.ckpt ] || [ "$state" -eq "$awaits_proof" ]; }; then
  echo "$(date -u +%Y-%m-%dT%H:%M:%SZ) task $task: stopped on its checkpoint; requeued" \
    >> slurm-task.txt
  scontrol requeue "$task" || echo "task.sh: scontrol requeue $task failed" >&2
  exit 0
fi
echo "$(date -u +%Y-%m-%dT%H:%M:%SZ) task $task: ended with status $status, no result" \
  >> slurm-task.txt
exit "$((status == 0 ? 1 : status))"
