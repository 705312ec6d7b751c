#!/usr/bin/env bash
# End-to-end checks of the sdq tool against sdq-emulator.
#
#   cli_test.sh SDQ EMULATOR [CASE...]    (no CASE: every case)
#
# Each case runs a copy of sdq in a directory of its own, so the library's
# log and raw recordings (written beside the executable) and the emulator's
# device directory belong to that case alone and cases may run in parallel.
set -euo pipefail

sdq_built=$(realpath "$1")
emulator=$(realpath "$2")
shift 2

# Generous bounds: the machine may be small and busy.
readonly kReadySeconds=30
readonly kCommandSeconds=60

work=$(mktemp -d "${TMPDIR:-/tmp}/sdq-cli-test.XXXXXX")
emulator_pid=""

cleanup() {
  stop_emulator
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL [$current_case]: $*" >&2
  exit 1
}

# A fresh directory with its own sdq; the device directory starts empty.
enter_case() {
  current_case=$1
  case_dir="$work/$1"
  mkdir -p "$case_dir/devices"
  cp "$sdq_built" "$case_dir/sdq"
  export SDQ_DEVICE_DIR="$case_dir/devices"
  unset ZORVIK_6DOF_DEBUG
  cd "$case_dir"
}

# Starts an emulator in the case's device directory and waits until it
# prints the path it serves.
start_emulator() {
  local protocol=$1
  # Gone before the start, so an earlier emulator's line cannot pass for it.
  rm -f "$case_dir/emulator.out"
  "$emulator" --protocol "$protocol" --dir "$SDQ_DEVICE_DIR" --duration 600 \
    >"$case_dir/emulator.out" 2>"$case_dir/emulator.err" &
  emulator_pid=$!
  local deadline=$((SECONDS + kReadySeconds))
  until [[ -s "$case_dir/emulator.out" ]]; do
    kill -0 "$emulator_pid" 2>/dev/null || fail "emulator exited: $(cat "$case_dir/emulator.err")"
    ((SECONDS < deadline)) || fail "emulator not serving within ${kReadySeconds}s"
    sleep 0.1
  done
}

stop_emulator() {
  if [[ -n "$emulator_pid" ]]; then
    kill "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || true
    emulator_pid=""
  fi
}

# run NAME ARGS...: runs sdq, leaving NAME.out, NAME.err and the exit status
# in $status.
run() {
  local name=$1
  shift
  status=0
  timeout "$kCommandSeconds" "$case_dir/sdq" "$@" >"$name.out" 2>"$name.err" || status=$?
}

expect_status() {
  [[ "$status" == "$1" ]] ||
    fail "expected exit $1, got $status; stdout: $(cat "$2.out") stderr: $(cat "$2.err")"
}

expect_line() {
  grep -qxF -- "$2" "$1" || fail "no line '$2' in $1: $(cat "$1")"
}

expect_text() {
  grep -qF -- "$2" "$1" || fail "no '$2' in $1: $(cat "$1")"
}

# satisfies FILE CONDITION: CONDITION is a Python expression over the file's
# bytes, b, and its JSON value, d (None when it is not JSON).
satisfies() {
  python3 -c 'import json, sys, zlib
b = open(sys.argv[1], "rb").read()
try:
    d = json.loads(b)
except ValueError:
    d = None
sys.exit(0 if eval("(" + sys.argv[2] + ")") else 1)' "$1" "$2"
}

# expect_json FILE CONDITION: FILE is one JSON object for which CONDITION holds.
expect_json() {
  python3 -m json.tool "$1" >/dev/null || fail "$1 is not JSON: $(cat "$1")"
  satisfies "$1" "$2" || fail "$1 fails '$2': $(cat "$1")"
}

vr_mode_should_be_off() {
  run after status
  expect_status 0 after
  expect_line after.out "vr mode         off (0)"
}

case_status_each_protocol() {
  local protocol
  for protocol in 1.0 1.1 1.2; do
    start_emulator "$protocol"
    run "text-$protocol" --protocol "$protocol" status
    expect_status 0 "text-$protocol"
    expect_line "text-$protocol.out" "device          emulator $SDQ_DEVICE_DIR/device0"
    expect_line "text-$protocol.out" "protocol        $protocol"
    expect_line "text-$protocol.out" "vr mode         off (0)"
    expect_line "text-$protocol.out" "tracking mode   positional"
    expect_line "text-$protocol.out" "supported modes rotational, positional, rotational_mag"

    run "json-$protocol" status --protocol "$protocol" --json
    expect_status 0 "json-$protocol"
    expect_json "json-$protocol.out" "d == {'backend': 'emulator',
      'device': '$SDQ_DEVICE_DIR/device0', 'protocol': '$protocol', 'vr_mode': 0,
      'vr_mode_on': False, 'tracking_mode': 'positional', 'tracking_mode_value': 2,
      'supported_modes': ['rotational', 'positional', 'rotational_mag'], 'supported_mask': 7}"
    stop_emulator
  done
}

case_no_device() {
  local command name args
  # Every command that opens the device says the same and leaves nothing behind.
  for command in "status" "stream --seconds 1" "record --seconds 1" "config --sdk -o blob.bin"; do
    read -ra args <<<"$command"
    name=${args[0]}
    run "$name" "${args[@]}"
    expect_status 2 "$name"
    expect_text "$name.err" "no tracking device found"
    expect_text "$name.err" "sdq-emulator"
    [[ ! -s "$name.out" ]] || fail "$name printed to stdout: $(cat "$name.out")"
  done
  [[ ! -e blob.bin ]] || fail "config wrote a file without a device"

  run json status --json
  expect_status 2 json
  expect_json json.out "d == {'error': 'no tracking device found'}"
}

case_config_blobs() {
  start_emulator 1.2
  local blob check
  # The calibration ends in a CRC-32 of everything before it; the SDK
  # configuration is INI text whose last line the emulator always writes.
  for blob in sdk calibration; do
    if [[ $blob == sdk ]]; then
      check="b.startswith(b'; Tracker SDK configuration\n') and b'\0' not in b and
        b.endswith(b'soft_iron_row2 = -0.002,0.003,1.006\n')"
    else
      check="b[:4] == b'QMCC' and
        zlib.crc32(b[:-4]) == int.from_bytes(b[-4:], 'little')"
    fi
    run "$blob-file" config "--$blob" -o "$blob.bin" --json
    expect_status 0 "$blob-file"
    expect_json "$blob-file.out" "d['blob'] == '$blob' and d['file'] == '$blob.bin' and
      d['bytes'] == $(stat -c %s "$blob.bin") and d['bytes'] > 0"
    satisfies "$blob.bin" "$check" || fail "$blob.bin is not the $blob blob"

    # To standard output, the same bytes.
    run "$blob-stdout" config "--$blob"
    expect_status 0 "$blob-stdout"
    cmp -s "$blob-stdout.out" "$blob.bin" || fail "standard output differs from $blob.bin"

    # On a terminal the read is shown with a bar, and still yields the blob.
    script -qec "'$case_dir/sdq' config --$blob -o $blob-tty.bin" /dev/null >"$blob-tty.log" ||
      fail "config on a terminal failed: $(cat "$blob-tty.log")"
    expect_text "$blob-tty.log" "100%"
    cmp -s "$blob-tty.bin" "$blob.bin" || fail "the read with a progress bar differs"
  done

  run stdout-json config --sdk --json
  expect_status 1 stdout-json
  expect_text stdout-json.err "--json needs -o FILE"
}

case_stream_rates() {
  start_emulator 1.2
  run stream stream --seconds 2 --json
  expect_status 0 stream
  expect_json stream.out "d['poses'] > 0 and d['pose_hz'] > 0 and d['imu_samples'] > 0 and
    d['imu_hz'] > 0 and d['errors'] == 0 and d['stopped'] and d['seconds'] >= 2 and
    len(d['position']) == 3 and len(d['orientation']) == 4"
  run text stream --seconds 2
  expect_status 0 text
  expect_text text.out "VR mode started (protocol 1.2)"
  grep -qE '^streamed [0-9.]+ s: [1-9][0-9]* poses \([0-9.]+/s\), [1-9][0-9]* IMU samples' \
    text.out || fail "no summary with poses and IMU samples: $(cat text.out)"
  expect_line text.out "VR mode stopped"
  vr_mode_should_be_off
  ! compgen -G "$case_dir/rawdata_*.csv" >/dev/null || fail "stream recorded raw poses"
}

# A stream without a time limit, in the background, printing to live.out.
start_live_stream() {
  "$case_dir/sdq" stream >live.out 2>live.err &
  live_pid=$!
}

# Waits until the live stream has printed a line matching the pattern.
wait_for_live_line() {
  local deadline=$((SECONDS + kReadySeconds))
  until grep -qE -- "$1" live.out; do
    kill -0 "$live_pid" 2>/dev/null || fail "stream exited early: $(cat live.out live.err)"
    ((SECONDS < deadline)) || { kill -9 "$live_pid"; fail "no '$1' within ${kReadySeconds}s"; }
    sleep 0.1
  done
}

interrupt_live_stream() {
  kill -INT "$live_pid"
  status=0
  wait "$live_pid" || status=$?
}

case_stream_until_interrupted() {
  start_emulator 1.2
  start_live_stream
  wait_for_live_line 'pose +[0-9]+/s'
  interrupt_live_stream
  expect_status 0 live
  expect_line live.out "VR mode stopped"
  vr_mode_should_be_off
}

case_stream_device_lost() {
  start_emulator 1.2
  start_live_stream
  wait_for_live_line 'pose +[0-9]+/s'
  # The emulator going away is the cable pulled: reads fail with 1167.
  stop_emulator
  wait_for_live_line 'errors [1-9][0-9]* \(last 1167\)'
  interrupt_live_stream
  expect_status 1 live
  grep -qE '^error notifications [1-9][0-9]* \(last error 1167\)$' live.out ||
    fail "no error notifications in the summary: $(cat live.out)"
  expect_line live.out "VR mode did not stop"
  expect_text live.err "the device did not stop VR mode"
}

case_record_csv() {
  start_emulator 1.2
  run record record --seconds 2 --json
  expect_status 0 record
  expect_json record.out "d['poses'] > 0 and d['stopped'] and d['csv_lines'] > 0"
  local csv
  csv=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["csv"])' record.out)
  [[ "$(dirname "$csv")" == "$case_dir" ]] || fail "recording $csv is not beside sdq"
  [[ "$(basename "$csv")" =~ ^rawdata_[0-9]{4}-[0-9]{6}\.[0-9]{3}\.csv$ ]] ||
    fail "unexpected recording name $csv"
  expect_json record.out "d['csv_lines'] == $(wc -l <"$csv")"
  # Seconds, three position values and four orientation values per pose.
  local malformed
  malformed=$(grep -vE '^-?[0-9]+\.[0-9]{6}(,-?[0-9]+\.[0-9]{6}){7}$' "$csv" | head -1 || true)
  [[ -z "$malformed" ]] || fail "malformed line in $csv: $malformed"
  vr_mode_should_be_off
}

cases=("$@")
((${#cases[@]})) || mapfile -t cases < <(declare -F | sed -n 's/^declare -f case_//p')
for name in "${cases[@]}"; do
  declare -F "case_$name" >/dev/null || { echo "unknown case $name" >&2; exit 2; }
  (
    trap stop_emulator EXIT
    enter_case "$name"
    "case_$name"
  )
  echo "ok $name"
done
