#!/bin/bash
# pervanex-boinc under Debian's own BOINC client: one job of one candidate, run by the
# client in a temporary data folder, driven through boinccmd as a user would drive it:
#   - started, it checkpoints when the client's disk interval allows (1 s here);
#   - suspended (boinccmd --task ... suspend, the job left in memory), it stops: at
#     most 0.3 s of CPU time in 3 s and no progress; resumed, it goes on (a second
#     of CPU time);
#   - suspended again and the client stopped (boinccmd --quit), the application saves
#     a checkpoint and exits (its log: "Stopped ... after N steps"); the client started
#     again keeps the job suspended; resumed, the test goes on from that checkpoint
#     (its log and stderr.txt: "Resuming ... after N of T steps", the same N);
#   - it ends with exit status 0, the output "out" holding the record of the candidate
#     with the residue GMP gives (computed here beside the run) and the error check over
#     every step, and "proof" a proof that `pervanex --verify` accepts with the same
#     verdict;
#   - a second job, aborted while it runs (boinccmd --task ... abort), stops at once with
#     "pervanex-boinc: Aborted by the client." in its stderr.txt and status 194.
# The job is set up as a scheduler's reply would leave it (a state file naming the
# project, the application version, the job and its files), not through the client's
# --run_test_app: Debian builds that mode with its stock description (a "test_app" in
# the data folder on one CPU, suspended and resumed several times a second, with no GUI
# RPC for boinccmd), and its source package, whose client/app_test.cpp one would edit,
# is not to be had from the archive here.
# The application version is of the multi-threaded plan class with 2 CPUs, so the
# application must take its thread count from the client's init_data ("threads":2 in
# the record). The tasks as boinccmd --get_tasks shows them (fraction done, checkpoint
# CPU time) are printed at every stage.
#
#   scripts/boinc/client_test.sh PERVANEX_BOINC_BINARY [PERVANEX_BINARY]
#
# PERVANEX_BINARY defaults to "pervanex" beside the first. The client and boinccmd are
# those of Debian's boinc-client package, taken from the archive once per machine and
# kept (unpacked, not installed: no service, no user) in ${PERVANEX_BOINC_CACHE:-
# $HOME/.cache/pervanex-boinc}, keyed by the package's version, with GMP's residue of
# the candidate. The whole run is in a network namespace of its own with only the
# loopback device: the client reaches nothing outside, its GUI RPC port is its own,
# and the job's project (a state file written here, its URLs on localhost) is never
# contacted. Needs root (the namespace; apt-get for the client's libraries, see
# install_client_deps.sh). PERVANEX_CLIENT_CANDIDATE overrides the candidate.
# Exits 0 when every check passed, otherwise 1 with the failed check's message.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

fail() { echo "client_test.sh: FAILED: $*" >&2; exit 1; }

# The run proper, in the namespace (the script calls itself there).
if [ "${1:-}" != "--in-namespace" ]; then
  [ $# -ge 1 ] || { echo "usage: $0 PERVANEX_BOINC_BINARY [PERVANEX_BINARY]" >&2; exit 2; }
  app=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
  program=${2:-$(dirname "$app")/pervanex}
  program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")
  [ -x "$app" ] || fail "no pervanex-boinc at $app"
  [ -x "$program" ] || fail "no pervanex at $program"
  sh "$here/install_client_deps.sh" || fail "cannot install the client's libraries"

  cache=${PERVANEX_BOINC_CACHE:-$HOME/.cache/pervanex-boinc}
  version=$(apt-cache policy boinc-client 2>/dev/null | sed -n 's/^ *Candidate: *//p')
  if [ -z "$version" ] || [ "$version" = "(none)" ]; then
    apt-get update -qq || true
    version=$(apt-cache policy boinc-client 2>/dev/null | sed -n 's/^ *Candidate: *//p')
  fi
  [ -n "$version" ] && [ "$version" != "(none)" ] ||
    fail "Debian's archive offers no boinc-client package (no network, or no apt source)"
  client_dir=$cache/boinc-client-$version
  if [ ! -x "$client_dir/usr/bin/boinc" ] || [ ! -x "$client_dir/usr/bin/boinccmd" ]; then
    echo "Fetching Debian's boinc-client $version into $client_dir"
    fetch=$(mktemp -d)
    (cd "$fetch" && apt-get download -q "boinc-client=$version") >"$fetch/download.log" 2>&1 ||
      { cat "$fetch/download.log" >&2; fail "cannot download boinc-client $version"; }
    rm -rf "$client_dir.tmp" && mkdir -p "$client_dir.tmp"
    dpkg-deb -x "$fetch"/boinc-client_*.deb "$client_dir.tmp"
    rm -rf "$client_dir" && mv "$client_dir.tmp" "$client_dir"
    rm -rf "$fetch"
  fi
  "$client_dir/usr/bin/boinc" --version >/dev/null 2>&1 ||
    fail "the client $client_dir/usr/bin/boinc does not run (missing libraries?)"

  # GMP's residue, computed once per candidate and machine, beside the run.
  candidate=${PERVANEX_CLIENT_CANDIDATE:-6^65536+1}
  b=${candidate%%^*}
  m=${candidate#*^}
  m=${m%+1}
  gmp_dir=$cache/gmp-$(sha256sum "$here/gmp_residue.c" | cut -c1-16)
  mkdir -p "$gmp_dir"
  if [ ! -x "$gmp_dir/gmp_residue" ]; then
    gcc -O2 -o "$gmp_dir/gmp_residue.tmp" "$here/gmp_residue.c" -lgmp ||
      fail "cannot build gmp_residue (gcc, libgmp-dev)"
    mv "$gmp_dir/gmp_residue.tmp" "$gmp_dir/gmp_residue"
  fi
  gmp_file=$gmp_dir/${b}_${m}.residue
  gmp_pid=
  if [ ! -s "$gmp_file" ]; then
    "$gmp_dir/gmp_residue" "$b" "$m" >"$gmp_file.tmp" &
    gmp_pid=$!
  fi

  record_file=$(mktemp)
  unshare --net "$0" --in-namespace "$app" "$program" "$client_dir/usr/bin" "$candidate" \
    "$record_file" &
  inner=$!
  # A stop from outside (CI ending early) stops the client and GMP's run too.
  trap 'kill "$inner" $gmp_pid 2>/dev/null; wait "$inner"; rm -f "$record_file"; exit 1' INT TERM
  status=0
  wait "$inner" || status=$?
  result=$(cat "$record_file")
  rm -f "$record_file"
  if [ "$status" -ne 0 ]; then
    [ -z "$gmp_pid" ] || kill "$gmp_pid" 2>/dev/null || true
    exit "$status"
  fi
  if [ -n "$gmp_pid" ]; then
    wait "$gmp_pid" || fail "GMP's residue of $candidate could not be computed"
    mv "$gmp_file.tmp" "$gmp_file"
  fi
  [ -s "$gmp_file" ] || fail "no GMP residue of $candidate"
  gmp=$(cat "$gmp_file")
  if [ "$gmp" = prime ]; then expected='"outcome":"prime"'; else expected="\"residue\":\"$gmp\""; fi
  case "$result" in
    *"$expected"*) ;;
    *) fail "the record under the client, $result, does not give GMP's residue $gmp" ;;
  esac
  echo "GMP: $candidate gives $gmp; the record under the client: $result"
  echo "client_test.sh: passed"
  exit 0
fi

# In the namespace: the client, the job and every check but GMP's.
shift
app=$1 program=$2 bin=$3 candidate=$4 record_file=$5
ip link set lo up || fail "cannot bring up the namespace's loopback device"
started=$(date +%s)
log() { echo "[$(($(date +%s) - started)) s] $*"; }
data=$(mktemp -d /tmp/pervanex-boinc-client.XXXXXX)
project=$data/projects/localhost_pervanex
slot=$data/slots/0
url=http://localhost/pervanex/
task=pervanex_wu_0
current=$task
password=pervanex-client-test
client_pid=
app_pid=

rpc() { "$bin/boinccmd" --host 127.0.0.1 --passwd "$password" "$@"; }
# The block of --get_tasks of the job named $current.
tasks() {
  rpc --get_tasks 2>&1 |
    awk -v n="$current" '/^[0-9]+\) -/ { keep = 0 } $1 == "name:" { keep = $2 == n } keep'
}
# One field of it ("fraction done", "CPU time at last checkpoint", ...), or nothing.
field() { tasks | sed -n "s/^ *$1: //p" | head -n 1; }
show() { echo "--- boinccmd --get_tasks ($1):"; tasks; }
# Whether a process runs (a zombie has ended: its parent, the client, reaps it later).
alive() { [ -r "/proc/$1/stat" ] && ! awk '{ exit $3 != "Z" }' "/proc/$1/stat" 2>/dev/null; }
# The CPU time of a process, its threads together, in clock ticks.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
# Polls the condition (a shell command) every 0.2 s for at most $1 seconds.
wait_for() {
  local seconds=$1 what=$2 condition=$3 end
  end=$(($(date +%s) + seconds))
  until eval "$condition"; do
    [ "$(date +%s)" -lt "$end" ] || fail "$what: not within $seconds s"
    sleep 0.2
  done
}
greater() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a + 0 > b + 0) }'; }

finish() {
  local status=$?
  set +e
  if [ -n "$client_pid" ] && kill -0 "$client_pid" 2>/dev/null; then
    rpc --quit >/dev/null 2>&1
    for _ in $(seq 50); do kill -0 "$client_pid" 2>/dev/null || break; sleep 0.2; done
    kill -0 "$client_pid" 2>/dev/null && kill -9 "$client_pid"
  fi
  [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null && kill -9 "$app_pid"
  if [ "$status" -ne 0 ]; then
    echo "--- the client's log (end)"; tail -n 40 "$data/client.log"
    echo "--- stderr.txt"; tail -n 40 "$slot/stderr.txt"
    echo "--- pervane.log"; cat "$slot/pervane.log"
    echo "The data folder is kept in $data"
  else
    rm -rf "$data"
  fi
  exit "$status"
}
trap finish EXIT
trap 'exit 1' INT TERM

start_client() {
  "$bin/boinc" --dir "$data" --skip_cpu_benchmarks --no_gpus >>"$data/client.log" 2>&1 &
  client_pid=$!
  wait_for 60 "the client's GUI RPC" 'rpc --get_cc_status >/dev/null 2>&1'
}

# The data folder: the project, its application version (multi-threaded, 2 CPUs), the
# job and the preferences, as the client would have them after a scheduler's reply.
mkdir -p "$project"
cp "$app" "$project/pervanex-boinc_1.00"
echo "$candidate" >"$project/pervanex_in"
size() { stat -c %s "$1"; }
md5() { md5sum "$1" | cut -d' ' -f1; }
echo "$password" >"$data/gui_rpc_auth.cfg"
cat >"$data/account_localhost_pervanex.xml" <<XML
<account>
  <master_url>$url</master_url>
  <authenticator>client_test</authenticator>
  <project_name>Pervanex client test</project_name>
</account>
XML
# The job at the client's priority: at its default (SCHED_IDLE) a loaded machine starves it.
cat >"$data/cc_config.xml" <<XML
<cc_config>
  <log_flags>
    <task_debug>1</task_debug>
    <checkpoint_debug>1</checkpoint_debug>
  </log_flags>
  <options>
    <no_priority_change>1</no_priority_change>
    <dont_contact_ref_site>1</dont_contact_ref_site>
    <no_info_fetch>1</no_info_fetch>
  </options>
</cc_config>
XML
# A checkpoint allowed every second; no suspension for the machine's other load; a
# suspended job left in memory (otherwise the client ends it, as at its own quit).
cat >"$data/global_prefs_override.xml" <<XML
<global_preferences>
  <leave_apps_in_memory>1</leave_apps_in_memory>
  <run_if_user_active>1</run_if_user_active>
  <suspend_cpu_usage>0</suspend_cpu_usage>
  <cpu_usage_limit>100</cpu_usage_limit>
  <max_ncpus_pct>100</max_ncpus_pct>
  <disk_interval>1</disk_interval>
</global_preferences>
XML
output_file() {
  cat <<XML
<file_info>
  <name>$1</name>
  <max_nbytes>4000000000</max_nbytes>
  <url>http://localhost/pervanex_cgi/file_upload_handler</url>
  <status>0</status>
  <upload_when_present/>
</file_info>
XML
}
workunit() {
  cat <<XML
<workunit>
  <name>$1</name>
  <app_name>pervanex</app_name>
  <version_num>100</version_num>
  <rsc_fpops_est>100000000000000</rsc_fpops_est>
  <rsc_fpops_bound>100000000000000000</rsc_fpops_bound>
  <rsc_memory_bound>4000000000</rsc_memory_bound>
  <rsc_disk_bound>8000000000</rsc_disk_bound>
  <file_ref>
    <file_name>pervanex_in</file_name>
    <open_name>in</open_name>
  </file_ref>
</workunit>
XML
}
# The job, and a second one of the same input, suspended from the start, for the abort.
cat >"$data/client_state.xml" <<XML
<client_state>
<project>
  <master_url>$url</master_url>
  <project_name>Pervanex client test</project_name>
  <user_name>client_test</user_name>
  <hostid>1</hostid>
  <resource_share>100</resource_share>
  <dont_request_more_work/>
  <min_rpc_time>4000000000</min_rpc_time>
</project>
<app>
  <name>pervanex</name>
  <user_friendly_name>Pervanex</user_friendly_name>
</app>
<file_info>
  <name>pervanex-boinc_1.00</name>
  <nbytes>$(size "$project/pervanex-boinc_1.00")</nbytes>
  <md5_cksum>$(md5 "$project/pervanex-boinc_1.00")</md5_cksum>
  <status>1</status>
  <executable/>
</file_info>
<app_version>
  <app_name>pervanex</app_name>
  <version_num>100</version_num>
  <platform>x86_64-pc-linux-gnu</platform>
  <avg_ncpus>2</avg_ncpus>
  <plan_class>mt</plan_class>
  <flops>1000000000</flops>
  <file_ref>
    <file_name>pervanex-boinc_1.00</file_name>
    <main_program/>
  </file_ref>
</app_version>
<file_info>
  <name>pervanex_in</name>
  <nbytes>$(size "$project/pervanex_in")</nbytes>
  <md5_cksum>$(md5 "$project/pervanex_in")</md5_cksum>
  <status>1</status>
</file_info>
$(output_file pervanex_out)
$(output_file pervanex_proof)
$(output_file pervanex_abort_out)
$(output_file pervanex_abort_proof)
$(workunit pervanex_wu)
$(workunit pervanex_wu_abort)
<result>
  <name>$task</name>
  <wu_name>pervanex_wu</wu_name>
  <platform>x86_64-pc-linux-gnu</platform>
  <version_num>100</version_num>
  <plan_class>mt</plan_class>
  <state>2</state>
  <report_deadline>4000000000</report_deadline>
  <received_time>$(date +%s)</received_time>
  <file_ref>
    <file_name>pervanex_out</file_name>
    <open_name>out</open_name>
  </file_ref>
  <file_ref>
    <file_name>pervanex_proof</file_name>
    <open_name>proof</open_name>
  </file_ref>
</result>
<result>
  <name>pervanex_abort_0</name>
  <wu_name>pervanex_wu_abort</wu_name>
  <platform>x86_64-pc-linux-gnu</platform>
  <version_num>100</version_num>
  <plan_class>mt</plan_class>
  <state>2</state>
  <suspended_via_gui/>
  <report_deadline>4000000000</report_deadline>
  <received_time>$(date +%s)</received_time>
  <file_ref>
    <file_name>pervanex_abort_out</file_name>
    <open_name>out</open_name>
  </file_ref>
  <file_ref>
    <file_name>pervanex_abort_proof</file_name>
    <open_name>proof</open_name>
  </file_ref>
</result>
<user_network_request>3</user_network_request>
</client_state>
XML

log "Debian's BOINC client $("$bin/boinc" --version | head -n 1), job: $candidate, data folder $data"
start_client
wait_for 60 "the job's start" '[ "$(field active_task_state)" = EXECUTING ]'
app_pid=$(field PID)
[ -n "$app_pid" ] || fail "the client names no process of the job"
grep -q '<ncpus>2' "$slot/init_data.xml" || fail "the client's init_data.xml does not give 2 CPUs"
wait_for 300 "a first checkpoint" \
  'greater "$(field "CPU time at last checkpoint")" 0 && [ -s "$slot/pervane.ckpt" ]'
log "running, checkpointed"
show "running"

rpc --task "$url" "$task" suspend
wait_for 20 "the suspension" \
  '[ "$(field "suspended via GUI")" = yes ] && [ "$(field active_task_state)" = SUSPENDED ]'
sleep 1
before=$(ticks "$app_pid") fraction=$(field "fraction done")
sleep 3
after=$(ticks "$app_pid")
alive "$app_pid" || fail "the application ended when suspended"
[ $((after - before)) -le 30 ] ||
  fail "suspended, the application still used $((after - before)) ticks of CPU time in 3 s"
[ "$(field "fraction done")" = "$fraction" ] || fail "suspended, the job still progressed"
log "suspended: $((after - before)) ticks of CPU time in 3 s, fraction done stays $fraction"
show "suspended"

rpc --task "$url" "$task" resume
wait_for 20 "the resume" '[ "$(field active_task_state)" = EXECUTING ]'
# A second of CPU time; on a loaded machine it may take several of the clock.
before=$(ticks "$app_pid") resumed_at=$(date +%s)
wait_for 120 "a second of CPU time after the resume" '[ $(($(ticks "$app_pid") - before)) -ge 100 ]'
log "resumed: a second of CPU time in $(($(date +%s) - resumed_at)) s"
checkpoint=$(field "CPU time at last checkpoint")
wait_for 120 "a checkpoint after the resume" \
  'greater "$(field "CPU time at last checkpoint")" "$checkpoint"'
show "resumed, checkpointed again"

# Suspended again, the job is in memory when the client quits.
rpc --task "$url" "$task" suspend
wait_for 20 "the second suspension" '[ "$(field active_task_state)" = SUSPENDED ]'
sleep 1
quit_at=$(date +%s.%N)
rpc --quit
# The client waits up to a minute for its jobs, then kills them.
wait_for 30 "the application's exit at the client's quit" '! alive "$app_pid"'
quit_took=$(awk -v a="$quit_at" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
wait_for 60 "the client's exit" '! kill -0 "$client_pid" 2>/dev/null'
wait "$client_pid" || true
client_pid=
# The application's log: the stop it served, with a checkpoint of that step.
stopped=$(awk -v c="$candidate" '$1 == "Stopped" && $2 == c && $3 == "after" { n = $4 } END { print n }' \
  "$slot/pervane.log" 2>/dev/null)
[ -n "$stopped" ] && [ "$stopped" -gt 0 ] ||
  fail "the application's log has no stop of $candidate with a checkpoint at the client's quit"
log "the client quit while the job was suspended: the application saved its checkpoint after $stopped steps and exited ${quit_took} s after the quit"

# Started again, the client keeps the job suspended until it is resumed.
start_client
sleep 2
show "client started again, the job still suspended"
[ "$(field "suspended via GUI")" = yes ] && [ "$(field active_task_state)" != EXECUTING ] ||
  fail "started again, the client runs the job it had suspended"
rpc --task "$url" "$task" resume
wait_for 60 "the job's start again" '[ "$(field active_task_state)" = EXECUTING ]'
app_pid=$(field PID)
wait_for 60 "the resume from the checkpoint" \
  'grep -q "^Resuming $candidate from its checkpoint after $stopped of " "$slot/pervane.log"'
log "resumed: $(grep "^Resuming $candidate" "$slot/pervane.log" | tail -n 1)"
show "resumed after the restart"

# The end: the outputs wait for their upload (the network is off for the client).
wait_for 1200 "the job's end" '[ "$(field state)" != downloaded ]'
show "ended"
[ "$(field state)" = uploading ] || fail "the job ended in the state $(field state), not uploading"
[ "$(field exit_status)" = 0 ] || fail "the job ended with exit status $(field exit_status)"
wait_for 60 "the job's stderr.txt in the client's state" \
  'grep -q "called boinc_finish(0)" "$data/client_state.xml"'
job_stderr=$(sed -n '/<stderr_txt>/,/<\/stderr_txt>/p' "$data/client_state.xml")
echo "--- the job's stderr.txt, as the client keeps it for the project:"
echo "$job_stderr"
grep -q "^Resuming $candidate from its checkpoint after $stopped of " <<<"$job_stderr" ||
  fail "the job's stderr.txt does not say where it resumed"
[ -s "$project/pervanex_out" ] || fail "no output out"
[ -s "$project/pervanex_proof" ] || fail "no output proof"
record=$(grep "\"candidate\":\"$candidate\"" "$project/pervanex_out" | tail -n 1)
case "$record" in
  *'"threads":2'*) ;;
  *) fail "the record of out does not say 2 threads: $record" ;;
esac
# The error check covered the whole test, across the stop and the resume.
steps=$(sed -n 's/.*"steps":\([0-9]*\).*/\1/p' <<<"$record")
checked=$(sed -n 's/.*"checked_from_step":\([0-9]*\).*/\1/p' <<<"$record")
[ -n "$steps" ] && [ "$checked" = $((steps - 1)) ] ||
  fail "the error check covered the test only from step $checked of $steps: the resume lost it"
echo "$record" >"$record_file"
echo "--- out"; cat "$project/pervanex_out"

verify=$(mktemp -d)
cp "$project/pervanex_proof" "$verify/proof"
verdict=$(cd "$verify" && "$program" --verify proof) && verify_status=0 || verify_status=$?
rm -rf "$verify"
echo "--- pervanex --verify proof (status $verify_status): $verdict"
case "$verify_status" in
  0) expected="$candidate is a probable prime" ;;
  8) expected="RES=$(echo "$record" | sed -n 's/.*"residue":"\([0-9a-f]*\)".*/\1/p')" ;;
  *) fail "pervanex --verify does not accept the proof" ;;
esac
case "$verdict" in
  *"$expected"*) ;;
  *) fail "the proof's verdict, $verdict, is not the record's ($expected)" ;;
esac
log "the job's outputs: the record and a proof that verifies"

# An abort: the second job, resumed and running, stops at once and says why.
current=pervanex_abort_0
rpc --task "$url" "$current" resume
wait_for 120 "the second job's start" \
  '[ "$(field active_task_state)" = EXECUTING ] && greater "$(field "current CPU time")" 0.5'
app_pid=$(field PID)
rpc --task "$url" "$current" abort
wait_for 30 "the application's exit at the abort" '! alive "$app_pid"'
wait_for 60 "the aborted job's stderr.txt in the client's state" \
  'grep -q "^pervanex-boinc: Aborted by the client.$" "$data/client_state.xml"'
grep -q "called boinc_finish(194)" "$data/client_state.xml" ||
  fail "the aborted job did not end with boinc_finish(194)"
show "the second job aborted"
echo "--- its stderr.txt:"
grep -E "^pervanex-boinc: Aborted by the client.$|called boinc_finish\(194\)" "$data/client_state.xml"
log "aborted, the second job ended with its reason in stderr.txt and boinc_finish(194)"
