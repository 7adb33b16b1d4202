#!/bin/sh
# script_validator's compare script: two results of one job of pervanex-boinc.
#
#   validate_pair.sh OUT1 [PROOF1...] OUT2 [PROOF2...]
#                                         --compare_script "validate_pair.sh files files2"
#
# Each result's output files in the output template's order (the records first), as
# many of each. Status 0 when the two record files name the same candidates with the
# same outcomes and residues (pervanex --compare); 1 when they differ, and also when
# one cannot be read (--compare's 2): script_validator takes every status but 0 for no
# match, and the init script (validate_one.sh) has marked such a result invalid before.
# The program: PERVANEX, else pervanex beside this script (the project's bin/).
set -u
pervanex=${PERVANEX:-$(dirname "$0")/pervanex}
if [ $# -lt 2 ] || [ $(($# % 2)) -ne 0 ]; then
  echo "validate_pair.sh: $# files are not two results of as many files each" >&2
  exit 1
fi
first=$1
shift $(($# / 2))
"$pervanex" --compare "$first" "$1" || exit 1
