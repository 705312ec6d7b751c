#!/usr/bin/env bash
# The installed sdq as an ordinary user meets it: `cmake --install` into a prefix that root
# owns, then sdq run as another user (nobody, with a home of its own) against an emulator of
# that user. Nothing may land in the installation's bin/, and the files are where sdq says.
#
#   installed_test.sh BUILD_DIR CASE...     (as root: it changes to another user)
set -euo pipefail

build=$(realpath "$1")
shift
readonly kSkip=77
if ((EUID != 0)); then
  echo "SKIP: runs the installed sdq as another user, which needs root"
  exit "$kSkip"
fi

readonly kReadySeconds=30
readonly kCommandSeconds=60
readonly user=nobody

work=$(mktemp -d "${TMPDIR:-/tmp}/sdq-installed-test.XXXXXX")
chmod 755 "$work"
emulator_pid=""
cleanup() {
  if [[ -n "$emulator_pid" ]]; then
    kill "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL [$current_case]: $*" >&2
  exit 1
}

prefix="$work/prefix"
home="$work/home"
devices="$home/devices"
state="$home/.local/state/sensordata-quillmere"

# as_user COMMAND...: COMMAND as the user, with only the environment a login would give it.
as_user() {
  setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups \
    env -i HOME="$home" PATH=/usr/bin:/bin SDQ_DEVICE_DIR="$devices" "$@"
}

# run NAME ARGS...: the installed sdq as the user, leaving NAME.out, NAME.err and $status;
# with files_in=DIR set, SDQ_EXE_DIR=DIR.
run() {
  local name=$1
  shift
  status=0
  timeout "$kCommandSeconds" bash -c 'as_user ${0:+SDQ_EXE_DIR="$0"} "$@"' "${files_in:-}" \
    "$prefix/bin/sdq" "$@" >"$work/$name.out" 2>"$work/$name.err" || status=$?
}
export -f as_user
export user home devices

expect_status() {
  [[ "$status" == "$1" ]] ||
    fail "expected exit $1, got $status: $(cat "$work/$2.out" "$work/$2.err")"
}

# expect_json NAME CONDITION: NAME.out is one JSON object d for which the Python CONDITION holds.
expect_json() {
  python3 -c 'import json, sys
d = json.load(open(sys.argv[1]))
sys.exit(0 if eval(sys.argv[2]) else 1)' "$work/$1.out" "$2" || fail "$1: '$2': $(cat "$work/$1.out")"
}

expect_said() {
  tr '\n' ' ' <"$work/$1" | tr -s ' ' | grep -qF -- "$2" || fail "'$2' not in $1: $(cat "$work/$1")"
}

start_emulator() {
  as_user mkdir -p "$devices"
  setsid bash -c 'as_user "$@"' _ "$prefix/bin/sdq-emulator" --dir "$devices" --duration 600 \
    --record "$home/record.txt" >"$work/emulator.out" 2>"$work/emulator.err" &
  emulator_pid=$!
  local deadline=$((SECONDS + kReadySeconds))
  until [[ -s "$work/emulator.out" ]]; do
    kill -0 "$emulator_pid" 2>/dev/null || fail "emulator exited: $(cat "$work/emulator.err")"
    ((SECONDS < deadline)) || fail "emulator not serving within ${kReadySeconds}s"
    sleep 0.1
  done
}

case_ordinary_user() {
  cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
    fail "cmake --install failed: $(cat "$work/install.log")"
  [[ "$(stat -c %U:%a "$prefix/bin")" == root:755 ]] || fail "bin/ is not root's alone"
  mkdir "$home"
  chown "$user:" "$home"
  chmod 700 "$home"
  # What an earlier sdq run by root left in bin/: a log naming a device of root's.
  printf '01-01 00:00:00.000 I: [WinUSB] Got device path of USB bulk device: %s\n' \
    "emulator:/root/elsewhere/device9" >"$prefix/bin/log_SensorData.txt"
  local before
  before=$(ls -lA --time-style=+ "$prefix/bin")
  start_emulator

  run status status --json
  expect_status 0 status
  expect_json status "d['device'] == '$devices/device0' and d['log'] == '$state/log_SensorData.txt'"
  [[ "$(stat -c %U "$state/log_SensorData.txt")" == "$user" ]] || fail "the log is not the user's"
  run text status
  expect_status 0 text
  grep -qxF "device          emulator $devices/device0" "$work/text.out" || fail "$(cat "$work/text.out")"
  run help --help
  expect_said help.out "recordings (rawdata_*.csv) go to $state"

  run record record --seconds 1 --json
  expect_status 0 record
  expect_json record "d['csv'].startswith('$state/rawdata_') and d['csv_lines'] > 0 and d['stopped']"

  # Pointed at bin/, which the user cannot write: the stale log names no device of this run,
  # and a recording is refused before VR mode starts.
  local row name args
  for row in "stale-json|--json status" "stale-quiet|--json --no-log status"; do
    IFS='|' read -r name args <<<"$row"
    # shellcheck disable=SC2086
    files_in="$prefix/bin" run "$name" $args
    expect_status 0 "$name"
    expect_json "$name" "d['device'] is None and d['tracking_mode'] == 'positional'"
  done
  expect_said stale-json.err "sdq: the library cannot write its log (Permission denied):"
  local commands
  commands=$(grep -c '^command 20' "$home/record.txt" || true)
  files_in="$prefix/bin" run refused record --seconds 1
  expect_status 1 refused
  expect_said refused.err "sdq: the library cannot write its recording to $prefix/bin: Permission denied"
  [[ "$(grep -c '^command 20' "$home/record.txt" || true)" == "$commands" ]] ||
    fail "VR mode started for a recording that could not be written"
  # A directory it cannot make is refused too.
  files_in="$prefix/bin/files" run unmade status
  expect_status 1 unmade
  expect_said unmade.err "sdq: cannot make the directory for the library's log and recordings, $prefix/bin/files: Permission denied"

  [[ "$(ls -lA --time-style=+ "$prefix/bin")" == "$before" ]] ||
    fail "bin/ changed: $(ls -lA "$prefix/bin")"
}

for name in "$@"; do
  declare -F "case_$name" >/dev/null || { echo "unknown case $name" >&2; exit 2; }
  current_case=$name
  "case_$name"
  echo "ok $name"
done
