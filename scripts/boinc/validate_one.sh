#!/bin/sh
# script_validator's init script: one result of pervanex-boinc judged alone.
#
#   validate_one.sh OUT [PROOF...]        --init_script "validate_one.sh files"
#
# OUT and the proofs are the result's output files in the output template's order.
# Status 0 when every final record of OUT is a verdict and every proof verifies to the
# verdict of its candidate's record (pervanex --check-result); 1 otherwise, the reason on
# stderr: script_validator takes any other status than 0 for an invalid result, and so
# does this script for a result it cannot read or a proof the server could not judge
# (out of memory), which sends the job to another host rather than passing it unchecked.
# The program: PERVANEX, else pervanex beside this script (the project's bin/).
set -u
pervanex=${PERVANEX:-$(dirname "$0")/pervanex}
if [ $# -lt 1 ]; then
  echo "validate_one.sh: no output file named" >&2
  exit 1
fi
"$pervanex" --check-result "$@" || exit 1
