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
# PERVANEX_ARRAY_MAX: the largest array a submission uses (a whole number from 1,
#   default 1000, Slurm's usual MaxArraySize - 1); longer lists are submitted as several
#   arrays.
# Prints the job id of each array.
#
# One submission of a folder at a time: a submission first cancels the tasks of the
# folder's earlier submission that are still pending (queued, held or requeued), whose
# candidates it submits again as far as they are not done. Tasks of the earlier one
# that run go on to their end, and a requeue of theirs starts again: each array's
# candidates are part of its job script, which Slurm keeps, so a task reads no task
# list of the folder after its submission, and replacing it takes nothing from a task.
# "slurm-tasks.txt" in FOLDER lists the latest submission's candidates (task i of an
# array: line i + 1 of its share), "slurm-jobs.txt" the folder's arrays that may still
# have tasks queued.
set -eu
if [ $# -lt 2 ]; then
  echo "usage: $0 LIST FOLDER [sbatch options ...]" >&2
  exit 2
fi
list=$1
folder=$2
shift 2
array_max=${PERVANEX_ARRAY_MAX:-1000}
# Whole numbers only, leading zeros dropped (the shell's arithmetic reads 010 as octal).
case $array_max in
  *[!0-9]*) array_max=x ;;
  *) array_max=$(echo "$array_max" | sed 's/^0*//') ;;
esac
if [ -z "$array_max" ] || [ "$array_max" = x ] || [ "${#array_max}" -gt 9 ]; then
  echo "$0: PERVANEX_ARRAY_MAX needs a whole number from 1, not '${PERVANEX_ARRAY_MAX}'" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
program=${PERVANEX:-$(command -v pervanex || echo "$here/../../build/pervanex")}
if [ ! -x "$program" ]; then
  echo "$0: no program at $program (set PERVANEX)" >&2
  exit 1
fi
program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")
signal_seconds=${PERVANEX_SIGNAL_SECONDS:-120}

mkdir -p "$folder"
folder=$(cd "$folder" && pwd)
jobs_file=$folder/slurm-jobs.txt
tasks_file=$folder/slurm-tasks.txt
# Two submissions of one folder at once would each cancel the other's tasks.
exec 9>> "$jobs_file"
if command -v flock > /dev/null 2>&1 && ! flock -n 9; then
  echo "$0: another submission of $folder is under way" >&2
  exit 1
fi

# The program checks the list and the folder and makes the subfolders.
if ! "$program" --search-tasks "$list" "$folder" > "$tasks_file.new"; then
  echo "$0: the search cannot be submitted (see above)" >&2
  rm -f "$tasks_file.new"
  exit 1
fi

# The earlier submission's pending tasks go; an array that still runs a task stays
# listed, so that the next submission cancels that task's requeue.
kept=
while read -r id; do
  [ -n "$id" ] || continue
  [ "$(squeue -h -j "$id" -o %j 2>/dev/null | head -n 1)" = pervanex ] || continue
  scancel --state=PENDING "$id" || echo "$0: scancel of the pending tasks of $id failed" >&2
  if [ -n "$(squeue -h -j "$id" -t PENDING,RUNNING,SUSPENDED,COMPLETING -o %i 2>/dev/null)" ]; then
    kept="$kept $id"
  fi
done < "$jobs_file"
# Arrays of earlier versions of this script read their candidates at every start from
# a file "tasks.XXXXXX" of the folder: their pending tasks go as well, and such a file
# goes once no queued job names it.
if queued=$(squeue -h -r -u "$(id -un)" -n pervanex -o '%i %T %o' 2>/dev/null); then
  echo "$queued" | while read -r id state command; do
    case $state/$command in
      "PENDING/"*"/task.sh $folder $folder/tasks."*) scancel "$id" ;;
    esac
  done
  if commands=$(squeue -h -u "$(id -un)" -o '%o' 2>/dev/null); then
    for old in "$folder"/tasks.??????; do
      case $commands in
        *"$old"*) ;;
        *) if [ -f "$old" ]; then rm -f "$old"; fi ;;
      esac
    done
  fi
fi
: > "$jobs_file"
for id in $kept; do echo "$id" >> "$jobs_file"; done
mv "$tasks_file.new" "$tasks_file"

count=$(wc -l < "$tasks_file")
if [ "$count" -eq 0 ]; then
  echo "Nothing to test in $folder."
  exit 0
fi

# A word in single quotes for the job script.
quote() { printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"; }

offset=0
while [ "$offset" -lt "$count" ]; do
  n=$((count - offset))
  [ "$n" -gt "$array_max" ] && n=$array_max
  # The job script: task.sh with this array's share of the list on its standard input.
  id=$({
    echo '#!/bin/bash'
    echo "# A Pervanex search of $folder: task i tests line i + 1 below."
    echo "exec $(quote "$here/task.sh") $(quote "$folder") - $(quote "$program") 0 <<'PERVANEX_TASKS'"
    sed -n "$((offset + 1)),$((offset + n))p" "$tasks_file"
    echo PERVANEX_TASKS
  } | sbatch --parsable --job-name=pervanex --array=0-$((n - 1)) --requeue \
    --signal=B:USR1@"$signal_seconds" --open-mode=append \
    --output="$folder/slurm-%A_%a.out" "$@")
  id=${id%%;*}
  echo "$id" >> "$jobs_file"
  echo "$id"
  offset=$((offset + n))
done
