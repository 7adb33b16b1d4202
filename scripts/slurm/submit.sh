#!/bin/sh
# Submits a search to Slurm: one array task per candidate of LIST not yet done in
# FOLDER (the layout of "pervanex --search"; the two may work on one folder, each
# candidate's lock keeps one test at a time in it). Options after FOLDER go to sbatch
# (--time, --cpus-per-task, --partition, ...). Run it again at any time: done
# candidates are skipped, stopped ones resume from their checkpoints.
#
#   scripts/slurm/submit.sh LIST FOLDER [sbatch options ...]
#
# PERVANEX: the program (default: pervanex on PATH, else build/pervanex of this tree).
# PERVANEX_SIGNAL_SECONDS: how long before the time limit a test is asked to stop
#   (default 120; its checkpoint is written within a second or two of the request).
# PERVANEX_ARRAY_MAX: the largest array a submission uses (default 1000, Slurm's
#   usual MaxArraySize - 1); longer lists are submitted as several arrays.
# Prints the job id of each array.
set -eu
if [ $# -lt 2 ]; then
  echo "usage: $0 LIST FOLDER [sbatch options ...]" >&2
  exit 2
fi
list=$1
folder=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
program=${PERVANEX:-$(command -v pervanex || echo "$here/../../build/pervanex")}
if [ ! -x "$program" ]; then
  echo "$0: no program at $program (set PERVANEX)" >&2
  exit 1
fi
program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")
signal_seconds=${PERVANEX_SIGNAL_SECONDS:-120}
array_max=${PERVANEX_ARRAY_MAX:-1000}

# The program checks the list and the folder and makes the subfolders; the task list
# of this submission is a file of its own, so later submissions leave it as it is.
mkdir -p "$folder"
folder=$(cd "$folder" && pwd)
tasks=$(mktemp "$folder/tasks.XXXXXX")
if ! "$program" --search-tasks "$list" "$folder" > "$tasks"; then
  echo "$0: the search cannot be submitted (see above)" >&2
  rm -f "$tasks"
  exit 1
fi
count=$(wc -l < "$tasks")
if [ "$count" -eq 0 ]; then
  echo "Nothing to test in $folder."
  rm -f "$tasks"
  exit 0
fi

offset=0
while [ "$offset" -lt "$count" ]; do
  n=$((count - offset))
  [ "$n" -gt "$array_max" ] && n=$array_max
  sbatch --parsable --job-name=pervanex --array=0-$((n - 1)) --requeue \
    --signal=B:USR1@"$signal_seconds" --open-mode=append \
    --output="$folder/slurm-%A_%a.out" "$@" \
    "$here/task.sh" "$folder" "$tasks" "$program" "$offset"
  offset=$((offset + n))
done
