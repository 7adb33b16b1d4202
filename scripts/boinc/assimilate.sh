#!/bin/sh
# script_assimilator's script: the canonical result of a job of pervanex-boinc checked
# and its records appended to the project's results file, each once, whole and synced
# (pervanex --append-result), so that a retried assimilation adds nothing.
#
#   assimilate.sh [--results FILE] OUT [PROOF...]     --script "assimilate.sh files"
#   assimilate.sh --error ...                          a job that ended without a result
#
# The results file: FILE, else PERVANEX_RESULTS, else pervanex_results.jsonl in the
# folder above this script's (the project's folder, this script in its bin/). Status 0
# when the records are appended or there already, and for a job without a result (said
# on stderr, nothing appended); else pervanex's status, the reason on stderr:
# script_assimilator then stops and the job stays to be assimilated at its next start.
# The program: PERVANEX, else pervanex beside this script.
set -u
here=$(dirname "$0")
pervanex=${PERVANEX:-$here/pervanex}
results=${PERVANEX_RESULTS:-$here/../pervanex_results.jsonl}
if [ "${1-}" = --error ]; then
  shift
  echo "assimilate.sh: a job without a result ($*): nothing appended" >&2
  exit 0
fi
if [ "${1-}" = --results ] && [ $# -ge 2 ]; then
  results=$2
  shift 2
fi
if [ $# -lt 1 ]; then
  echo "assimilate.sh: no output file named" >&2
  exit 1
fi
exec "$pervanex" --append-result "$results" "$@"
